"""Template onboarding: one template file, the local workspace's seed, an idempotent T-SQL script and a job.

A template file is a workspace config (local_workspace/config.py) holding the
layers and the templates to onboard; `python -m local_workspace create
--config FILE` seeds a local workspace from it, and `render_template_sql`
turns it into a T-SQL script that adds or updates the same rows in the
metadata database on Azure SQL, and `render_job_yaml` into the bundle
resources of one job per template. Layer paths may start with "{catalog}/":
locally that is the workspace's catalog, in the rendered script the catalog
given to the render command.

Every value goes into the script as an N'...' literal with its quotes
doubled, or as a whole number the config reader checked; nothing else of the
file reaches the SQL text.
"""

from __future__ import annotations

import json

from .config import LAYER_PATH_KEYS, AttributeConfig, ConfigError, LayerConfig, TemplateConfig, WorkspaceConfig
from .seeding import KNOWN_ATTRIBUTES

# The validation types the run knows, with what each passes (docs/deploy.md explains them).
VALIDATION_TYPES = {
    "gt_0": "the value as a whole number is greater than 0",
    "Within_domain": "the value equals '.' followed by the template's file type",
    "within_5_days": "always passes (the cut-off is computed and printed)",
    "(300,300)": "the image size (width, height) is at least (300, 300) in pair order",
    "modes": "the colour mode is one of L, RGBA, HSB, RGB, CMYK, Grey scale, Bitmap",
    "within_dim": "the frame size (width, height) is greater than (1000, 1000) in pair order",
    "duration_gt_0": "the duration in whole seconds is greater than 0",
    "bit_gt_0": "the bit rate is greater than 0",
}
ROUTED_LAYERS = ("Success_File_Path", "Error_File_Path", "Suspense_File_Path")


def check_templates(config: WorkspaceConfig) -> None:
    """Refuses what a run would trip over later, naming the template and the entry."""
    for template in config.templates:
        where = f"template {template.fnt_id} ({template.source_system} / {template.file_template})"
        if template.fnt_id < 1:
            raise ConfigError(f"{where}: fnt_id must be 1 or more (template 0 sends every file to Suspense)")
        if not template.source_system.strip() or not template.file_template.strip():
            raise ConfigError(f"{where}: source_system and file_template must not be empty")
        if template.batch_size < 0:
            raise ConfigError(f"{where}: batch_size must be 0 (meaning 10) or more, not {template.batch_size}")
        if template.fv_needed and not any(a.validation_needed for a in template.attributes):
            raise ConfigError(f"{where}: fv_needed is true but no attribute has a validation_type")
        names = [attribute.name for attribute in template.attributes]
        if len(set(names)) < len(names):
            raise ConfigError(f"{where}: an attribute is listed twice ({', '.join(names)})")
        for attribute in template.attributes:
            _check_attribute(where, attribute)


def _check_attribute(where: str, attribute: AttributeConfig) -> None:
    if attribute.name not in KNOWN_ATTRIBUTES:
        raise ConfigError(
            f"{where}: attribute {attribute.name!r} is not one the run extracts ({', '.join(KNOWN_ATTRIBUTES)})"
        )
    if attribute.validation_needed and attribute.validation_type not in VALIDATION_TYPES:
        raise ConfigError(
            f"{where}: attribute {attribute.name!r} has the validation_type {attribute.validation_type!r}; "
            f"choose one of {', '.join(VALIDATION_TYPES)} (names are case-sensitive)"
        )


def check_layers(config: WorkspaceConfig) -> None:
    names = {layer.name.lower(): layer for layer in config.layers}
    landing, bronze = names.get("landing"), names.get("bronze")
    if landing is None or not landing.paths.get("Landing_Path"):
        raise ConfigError("the template file needs a Landing layer with a Landing_Path")
    if bronze is None or not all(bronze.paths.get(key) for key in ROUTED_LAYERS):
        raise ConfigError(f"the template file needs a Bronze layer with {', '.join(ROUTED_LAYERS)}")


def sql_text(value: str | None) -> str:
    """A Unicode literal with its quotes doubled, or NULL."""
    if value is None:
        return "NULL"
    if "\x00" in value:
        raise ConfigError(f"a value holds a NUL character, which SQL Server text cannot: {value!r}")
    return "N'" + value.replace("'", "''") + "'"


def sql_int(value: int | None) -> str:
    if value is None:
        return "NULL"
    if type(value) is not int:
        raise ConfigError(f"expected a whole number, got {value!r}")
    return str(value)


def render_template_sql(config: WorkspaceConfig) -> str:
    """The T-SQL script that adds or updates the config's layers and templates (run it again: same rows)."""
    check_layers(config)
    check_templates(config)
    parts = [
        "-- Adds or updates the layers and templates of a template file.",
        "-- Made by: python -m local_workspace template render. Safe to run again.",
        "SET NOCOUNT ON;",
        "SET XACT_ABORT ON;",
        "BEGIN TRANSACTION;",
        "DECLARE @layer_id INT, @type_id INT, @attribute_id INT;",
    ]
    for layer in config.layers:
        parts.append(_layer_sql(layer))
    for template in config.templates:
        parts.append(_template_sql(template))
    parts.append("COMMIT TRANSACTION;")
    return "\n".join(parts) + "\n"


def _layer_sql(layer: LayerConfig) -> str:
    name = sql_text(layer.name)
    values = [sql_text(layer.paths.get(key)) for key in LAYER_PATH_KEYS]
    assignments = ", ".join(f"{key} = {value}" for key, value in zip(LAYER_PATH_KEYS, values))
    return "\n".join(
        [
            "-- a layer and its folders",
            f"IF NOT EXISTS (SELECT 1 FROM dbo.T_MST_DL_Layer WHERE Dl_Layer_Name = {name})",
            f"    INSERT INTO dbo.T_MST_DL_Layer (Dl_Layer_Name) VALUES ({name});",
            f"SELECT @layer_id = PK_Dl_Layer_Id FROM dbo.T_MST_DL_Layer WHERE Dl_Layer_Name = {name};",
            "IF EXISTS (SELECT 1 FROM dbo.T_MST_File_Path WHERE FK_Dl_Layer_Id = @layer_id)",
            f"    UPDATE dbo.T_MST_File_Path SET {assignments} WHERE FK_Dl_Layer_Id = @layer_id;",
            "ELSE",
            f"    INSERT INTO dbo.T_MST_File_Path (FK_Dl_Layer_Id, {', '.join(LAYER_PATH_KEYS)})",
            f"    VALUES (@layer_id, {', '.join(values)});",
        ]
    )


def _template_sql(t: TemplateConfig) -> str:
    fnt = sql_int(t.fnt_id)
    columns = {
        "Source_System": sql_text(t.source_system),
        "File_Template": sql_text(t.file_template),
        "FK_File_Type_Id": "@type_id",
        "Batch_Size": sql_int(t.batch_size),
        "Incoming_freqvalue": sql_int(t.frequency_value),
        "FK_Incoming_frequnit": sql_text(t.frequency_unit),
        "FV_Needed": "1" if t.fv_needed else "0",
        "Is_Hierarchy": sql_text(t.hierarchy_flag),
        "IS_IOT": sql_text(t.iot_flag),
        "IOT_partition_name": sql_text(t.iot.partition_name if t.iot else None),
        "IOT_folder_name": sql_text(t.iot.folder_name if t.iot else None),
    }
    file_type = sql_text(t.file_type)
    kept = ", ".join(sql_text(a.name) for a in t.attributes) or "NULL"
    lines = [
        f"-- template {t.fnt_id}",
        f"IF NOT EXISTS (SELECT 1 FROM dbo.T_MST_File_Type WHERE File_Type = {file_type})",
        f"    INSERT INTO dbo.T_MST_File_Type (File_Type) VALUES ({file_type});",
        f"SELECT @type_id = PK_File_Type_Id FROM dbo.T_MST_File_Type WHERE File_Type = {file_type};",
        f"IF EXISTS (SELECT 1 FROM dbo.T_META_File_Standard_Schema WHERE FNT_Id = {fnt})",
        "    UPDATE dbo.T_META_File_Standard_Schema",
        "    SET " + ", ".join(f"{c} = {v}" for c, v in columns.items()),
        f"    WHERE FNT_Id = {fnt};",
        "ELSE",
        f"    INSERT INTO dbo.T_META_File_Standard_Schema (FNT_Id, {', '.join(columns)})",
        f"    VALUES ({fnt}, {', '.join(columns.values())});",
        "-- its attribute checks: those of the file, in its order; others are removed",
        "DELETE m FROM dbo.T_META_FNT_File_Attribute_Mapping AS m",
        "JOIN dbo.T_MST_File_Attribute AS a ON a.PK_File_Attribute_Id = m.FK_File_Attribute_Id",
        f"WHERE m.FK_FNT_Id = {fnt} AND a.File_Attribute_Name NOT IN ({kept});",
    ]
    for attribute in t.attributes:
        lines.extend(_mapping_sql(fnt, attribute))
    return "\n".join(lines)


def _mapping_sql(fnt: str, attribute: AttributeConfig) -> list[str]:
    name = sql_text(attribute.name)
    needed = "1" if attribute.validation_needed else "0"
    validation_type, datatype = sql_text(attribute.validation_type), sql_text(attribute.datatype)
    return [
        f"SELECT @attribute_id = PK_File_Attribute_Id FROM dbo.T_MST_File_Attribute WHERE File_Attribute_Name = {name};",
        f"IF EXISTS (SELECT 1 FROM dbo.T_META_FNT_File_Attribute_Mapping WHERE FK_FNT_Id = {fnt}"
        " AND FK_File_Attribute_Id = @attribute_id)",
        f"    UPDATE dbo.T_META_FNT_File_Attribute_Mapping SET Validation_Needed = {needed},"
        f" Validation_Type = {validation_type}, Value_DataType = {datatype}",
        f"    WHERE FK_FNT_Id = {fnt} AND FK_File_Attribute_Id = @attribute_id;",
        "ELSE",
        "    INSERT INTO dbo.T_META_FNT_File_Attribute_Mapping (FK_FNT_Id, FK_File_Attribute_Id, Validation_Needed,"
        " Validation_Type, Value_DataType)",
        f"    VALUES ({fnt}, @attribute_id, {needed}, {validation_type}, {datatype});",
    ]


# ---------------------------------------------------------------- the job of a template

JOB_COMMENT = """\
# Made by: python -m local_workspace template job {source} > deploy/bundle/resources/<name>.yml
# The intake job of each template of {source}: one run at a time, started when files land, failure e-mail.
# --fail-on-rejected fails a run that sent files to Error, so that the failure e-mail names them; drop
# it where rejected files are routine (their alerts still reach T_Alerts).
"""


def landing_url(config: WorkspaceConfig, template: TemplateConfig) -> str:
    """The folder a template's files land in, as the run resolves it (with a closing slash)."""
    landing = next(layer for layer in config.layers if layer.name.lower() == "landing")
    path = "/Volumes/" + str(landing.paths["Landing_Path"]).replace("{sourcesystem}", template.source_system)
    if template.iot:
        path += f"/{template.iot.folder_name}/{template.iot.partition_name}"
    return path + "/"


def job_key(template: TemplateConfig) -> str:
    return f"intake_template_{template.fnt_id}"


def render_job_yaml(config: WorkspaceConfig, source: str) -> str:
    """The bundle resources (YAML) of one intake job per template of the config."""
    check_layers(config)
    check_templates(config)
    q = _yaml_text
    shown = " ".join(source.split())  # one comment line whatever the file's name holds
    lines = [JOB_COMMENT.format(source=shown).rstrip("\n"), "resources:", "  jobs:"]
    for t in config.templates:
        _refuse_bundle_references(t)
        arguments = [
            "--source-system",
            t.source_system,
            "--hierarchy",
            t.hierarchy_flag,
            "--iot",
            t.iot_flag,
            "--template-id",
            str(t.fnt_id),
            "--prefix",
            t.file_template,
            "--progress",
            "brief",
            "--move-workers",
            "8",
            "--fail-on-rejected",
        ]
        lines += [
            f"    {job_key(t)}:",
            f"      name: {q(f'intake {t.source_system} {t.file_template} (template {t.fnt_id})')}",
            "      max_concurrent_runs: 1",
            "      trigger:",
            "        pause_status: UNPAUSED",
            "        file_arrival:",
            f"          url: {q(landing_url(config, t))}",
            "          min_time_between_triggers_seconds: 60",
            "          wait_after_last_change_seconds: 60",
            "      email_notifications:",
            "        on_failure:",
            '          - "${var.failure_email}"',
            "      timeout_seconds: 14400",
            "      tasks:",
            "        - task_key: intake",
            "          job_cluster_key: intake",
            "          python_wheel_task:",
            "            package_name: my_package",
            "            entry_point: my_package_intake",
            "            parameters:",
            *(f"              - {q(argument)}" for argument in arguments),
            "          libraries:",
            '            - whl: "${var.wheel}"',
            "      job_clusters:",
            "        - job_cluster_key: intake",
            "          new_cluster:",
            '            spark_version: "${var.spark_version}"',
            '            node_type_id: "${var.node_type}"',
            "            num_workers: 0",
            "            # Dedicated (single user) access mode: the run reaches JDBC through the JVM gateway.",
            "            data_security_mode: SINGLE_USER",
            "            spark_conf:",
            "              spark.databricks.cluster.profile: singleNode",
            '              spark.master: "local[*]"',
            "            custom_tags:",
            "              ResourceClass: SingleNode",
        ]
    return "\n".join(lines) + "\n"


def _refuse_bundle_references(t: TemplateConfig) -> None:
    """The bundle tool replaces ${...} in every text; a value of the template must reach the run as written."""
    for what, value in (("source_system", t.source_system), ("file_template", t.file_template)):
        if "${" in value:
            raise ConfigError(f"template {t.fnt_id}: {what} {value!r} holds '${{', which the bundle tool would replace")


def _yaml_text(value: str) -> str:
    """A double-quoted YAML scalar: JSON's string form is one, with every special character escaped."""
    return json.dumps(value, ensure_ascii=False)
