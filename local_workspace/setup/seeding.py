"""Writes a workspace config's layers and templates into the metadata database."""

from __future__ import annotations

import sqlite3
from typing import Iterable

from .config import KNOWN_ATTRIBUTES, LAYER_PATH_KEYS, LayerConfig, TemplateConfig
from ..database import MetadataDatabase
from ..database.tds import EngineDatabase
from .engine_seed import add_engine_templates, seed_engine_database


def seed_database(db: MetadataDatabase, layers: Iterable[LayerConfig], templates: Iterable[TemplateConfig]) -> None:
    if isinstance(db, EngineDatabase):
        seed_engine_database(db, layers, templates)
        return
    with db.transaction() as con:
        for attribute_id, name in enumerate(KNOWN_ATTRIBUTES, start=1):
            con.execute(
                "INSERT OR IGNORE INTO T_MST_File_Attribute (PK_File_Attribute_Id, File_Attribute_Name) VALUES (?, ?)",
                (attribute_id, name),
            )
        for layer in layers:
            _insert_layer(con, layer)
        for template in templates:
            insert_template(con, template)


def _insert_layer(con: sqlite3.Connection, layer: LayerConfig) -> None:
    con.execute("INSERT OR IGNORE INTO T_MST_DL_Layer (Dl_Layer_Name) VALUES (?)", (layer.name,))
    (layer_id,) = con.execute(
        "SELECT PK_Dl_Layer_Id FROM T_MST_DL_Layer WHERE Dl_Layer_Name = ?", (layer.name,)
    ).fetchone()
    con.execute(
        f"INSERT INTO T_MST_File_Path (FK_Dl_Layer_Id, {', '.join(LAYER_PATH_KEYS)}) VALUES (?, ?, ?, ?, ?)",
        (layer_id, *(layer.paths.get(key) for key in LAYER_PATH_KEYS)),
    )


def insert_template(con: sqlite3.Connection, template: TemplateConfig) -> None:
    """Adds one template with its attribute mappings; an FNT id already in use is refused."""
    if con.execute("SELECT 1 FROM T_META_File_Standard_Schema WHERE FNT_Id = ?", (template.fnt_id,)).fetchone():
        raise ValueError(f"the metadata database already has a template with FNT id {template.fnt_id}")
    con.execute("INSERT OR IGNORE INTO T_MST_File_Type (File_Type) VALUES (?)", (template.file_type,))
    (type_id,) = con.execute(
        "SELECT PK_File_Type_Id FROM T_MST_File_Type WHERE File_Type = ?", (template.file_type,)
    ).fetchone()
    iot = template.iot
    con.execute(
        "INSERT INTO T_META_File_Standard_Schema (FNT_Id, Source_System, File_Template, FK_File_Type_Id, Batch_Size,"
        " Incoming_freqvalue, FK_Incoming_frequnit, FV_Needed, Is_Hierarchy, IS_IOT, IOT_partition_name,"
        " IOT_folder_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (
            template.fnt_id,
            template.source_system,
            template.file_template,
            type_id,
            template.batch_size,
            template.frequency_value,
            template.frequency_unit,
            int(template.fv_needed),
            template.hierarchy_flag,
            template.iot_flag,
            iot.partition_name if iot else None,
            iot.folder_name if iot else None,
        ),
    )
    for attribute in template.attributes:
        con.execute("INSERT OR IGNORE INTO T_MST_File_Attribute (File_Attribute_Name) VALUES (?)", (attribute.name,))
        con.execute(
            "INSERT INTO T_META_FNT_File_Attribute_Mapping (FK_FNT_Id, FK_File_Attribute_Id, Validation_Needed,"
            " Validation_Type, Value_DataType) VALUES (?, (SELECT PK_File_Attribute_Id FROM T_MST_File_Attribute"
            " WHERE File_Attribute_Name = ?), ?, ?, ?)",
            (
                template.fnt_id,
                attribute.name,
                int(attribute.validation_needed),
                attribute.validation_type,
                attribute.datatype,
            ),
        )


def seed_templates(db: MetadataDatabase, templates: Iterable[TemplateConfig]) -> None:
    if isinstance(db, EngineDatabase):
        add_engine_templates(db, templates)
        return
    with db.transaction() as con:
        for template in templates:
            insert_template(con, template)
