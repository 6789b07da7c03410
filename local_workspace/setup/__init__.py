"""Making a local workspace: its config, the metadata database's seed rows, where a template's files live
in the volumes (layout), owner-only files (storage), and onboarding a template file."""
