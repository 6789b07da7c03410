"""The job bundle under deploy/bundle: valid against the bundle's JSON schema, one job per template file.

The schema is Databricks' (databricks/cli, bundle/schema/jsonschema.json, or the output of
"databricks bundle schema"); its license does not let this project ship it, so the schema test runs
where a copy is at .tools/bundle-schema.json or at $BUNDLE_SCHEMA, and is skipped elsewhere.
"""

from __future__ import annotations

import json
import os
import re
from pathlib import Path

import pytest
import yaml

ROOT = Path(__file__).resolve().parents[2]
BUNDLE = ROOT / "deploy" / "bundle"
TEMPLATES = ROOT / "deploy" / "templates"


def merged_bundle() -> dict:
    """databricks.yml with the resources of its included files merged in, as the bundle tool reads them."""
    root = yaml.safe_load((BUNDLE / "databricks.yml").read_text(encoding="utf-8"))
    for pattern in root.get("include", []):
        for path in sorted(BUNDLE.glob(pattern)):
            part = yaml.safe_load(path.read_text(encoding="utf-8"))
            for kind, items in part.get("resources", {}).items():
                target = root.setdefault("resources", {}).setdefault(kind, {})
                assert not set(items) & set(target), f"{path.name} repeats a resource key"
                target.update(items)
    return root


def _schema() -> dict:
    path = Path(os.environ.get("BUNDLE_SCHEMA", ROOT / ".tools" / "bundle-schema.json"))
    if not path.exists():
        pytest.skip(f"no copy of the bundle schema at {path} (see docs/deploy.md)")
    text = path.read_text(encoding="utf-8")
    # Python's re has no \p{..} classes: letters and digits in its own Unicode terms.
    text = text.replace(r"\\p{L}", r"[^\\W\\d_]").replace(r"\\p{N}", r"\\d")
    return json.loads(text)


@pytest.mark.filterwarnings("ignore::FutureWarning")  # a pattern of the schema's own, read by Python's re
def test_the_bundle_is_valid_against_the_schema():
    import jsonschema

    validator = jsonschema.Draft202012Validator(_schema())
    errors = sorted(validator.iter_errors(merged_bundle()), key=lambda e: list(e.absolute_path))
    assert not errors, "\n".join(f"{'/'.join(map(str, e.absolute_path))}: {e.message[:300]}" for e in errors)


def _arguments(parameters: list[str]) -> dict[str, str]:
    return {parameters[i]: parameters[i + 1] for i in range(len(parameters) - 1) if parameters[i].startswith("--")}


def test_each_template_file_has_one_job_that_runs_it_alone_and_reports_failures():
    jobs = merged_bundle()["resources"]["jobs"]
    for path in sorted(TEMPLATES.glob("*.json")):
        for template in json.loads(path.read_text(encoding="utf-8"))["templates"]:
            matching = [
                job
                for job in jobs.values()
                for task in job["tasks"]
                if _arguments(task["python_wheel_task"]["parameters"]).get("--template-id") == str(template["fnt_id"])
            ]
            assert len(matching) == 1, f"{path.name}: template {template['fnt_id']} needs exactly one job"
            job = matching[0]
            task = job["tasks"][0]["python_wheel_task"]
            assert (task["package_name"], task["entry_point"]) == ("my_package", "my_package_intake")
            args = _arguments(task["parameters"])
            assert args["--source-system"] == template["source_system"]
            assert args["--prefix"] == template["file_template"]
            assert args["--hierarchy"] == ("True" if template.get("hierarchy") else "False")
            assert args["--iot"] == ("True" if template.get("iot") else "False")
            assert job["max_concurrent_runs"] == 1
            assert job["email_notifications"]["on_failure"]
            landing = re.sub(r"/+$", "", job["trigger"]["file_arrival"]["url"])
            assert landing.endswith("/" + template["source_system"])


def test_the_entry_point_the_jobs_name_is_the_packages_console_script():
    pyproject = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    assert 'my_package_intake = "my_package.intake_job:main"' in pyproject


def test_the_committed_jobs_are_those_the_template_files_render():
    from local_workspace import load_config
    from local_workspace.setup.onboard import render_job_yaml

    committed = merged_bundle()["resources"]["jobs"]
    for path in sorted(TEMPLATES.glob("*.json")):
        rendered = yaml.safe_load(render_job_yaml(load_config(path), path.name))["resources"]["jobs"]
        for key, job in rendered.items():
            assert committed.get(key) == job, f"{key}: run python -m local_workspace template job {path}"


def test_a_hostile_template_renders_to_yaml_that_reads_back_as_written():
    from local_workspace import ConfigError, load_config
    from local_workspace.setup.onboard import render_job_yaml

    data = json.loads((TEMPLATES / "crm_orders.json").read_text(encoding="utf-8"))
    data["templates"][0]["source_system"] = 'crm: "x" - injected: [1]'
    data["templates"][0]["file_template"] = "#o'rders_ &x *y"
    jobs = yaml.safe_load(render_job_yaml(load_config(data), "a\nb: c${x}.json"))["resources"]["jobs"]
    (job,) = jobs.values()
    parameters = job["tasks"][0]["python_wheel_task"]["parameters"]
    assert _arguments(parameters)["--source-system"] == 'crm: "x" - injected: [1]'
    assert _arguments(parameters)["--prefix"] == "#o'rders_ &x *y"
    data["templates"][0]["file_template"] = "orders_${var.wheel}"
    with pytest.raises(ConfigError, match="would be read as a bundle reference"):
        render_job_yaml(load_config(data), "a.json")


def test_the_committed_job_files_are_the_rendered_text_of_their_template_files():
    from local_workspace import load_config
    from local_workspace.setup.onboard import render_job_yaml

    for path in sorted(TEMPLATES.glob("*.json")):
        committed = BUNDLE / "resources" / f"intake_{path.stem}.yml"
        assert committed.read_text(encoding="utf-8") == render_job_yaml(
            load_config(path), path.name
        ), f"run python -m local_workspace template job {path} > {committed}"


def test_the_jobs_queue_and_pass_flags_the_entry_point_takes_with_the_recommended_settings():
    pytest.importorskip("my_package._version", reason="my_package is not built")
    from my_package import intake_job

    for key, job in merged_bundle()["resources"]["jobs"].items():
        assert job["queue"] == {"enabled": True}, key
        args = intake_job._arguments(job["tasks"][0]["python_wheel_task"]["parameters"])
        assert (args.progress, args.move_workers) == ("brief", 64), key
        assert args.reuse_file_params and args.reuse_connection and args.reuse_file_status, key
        assert args.min_file_age_seconds > 0, key


def test_the_bundle_declares_every_variable_it_uses_and_guesses_no_deployment_value():
    bundle = merged_bundle()
    declared = bundle["variables"]
    used = set()
    for path in [BUNDLE / "databricks.yml", *sorted((BUNDLE / "resources").glob("*.yml"))]:
        used |= set(re.findall(r"\$\{var\.(\w+)\}", path.read_text(encoding="utf-8")))
    assert used <= set(declared)
    # What differs per deployment has no default, so the bundle tool asks for it before deploying.
    for name in ("wheel", "failure_email", "run_as_service_principal"):
        assert "default" not in declared[name], name
    for target in bundle["targets"].values():
        workspace = target.get("workspace", {})
        assert "host" not in workspace  # from DATABRICKS_HOST or the profile (docs/deploy.md)
        assert not workspace.get("root_path", "").startswith("/Workspace/Shared")
