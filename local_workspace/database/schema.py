"""Tables of the metadata database.

SQL Server identifiers are case-insensitive and so are SQLite's, so one table
answers every spelling the intake run uses (T_mst_dl_layer, T_mst_DL_layer, ...).
The template table is read both as T_META_File_Standard_Schema and as
T_MST_File_Standard_Schema: the second name is a view of the first.

Texts compared by the run's selects (layer names, the IoT flag) use NOCASE, as
SQL Server's default collation compares case-insensitively. Date-times are
stored as text "YYYY-MM-DD HH:MM:SS[.ffffff]" in columns of type LW_DATETIME,
which the engine reads back as datetime values.

Job run ids, tracking ids and alert types compare without regard to case,
as SQL Server's default collation compares them: the procedures compare them
with NOCASE, through indexes made with NOCASE (the tables' unique keys,
made with the tables, stay as they were).

The indexes serve the procedures' lookups by file (attribute rows, alerts),
by template and job run (registration), by tracking id (the delta log), by
template and landing time (late arrivals) and by template and end date (the
pickup log), which would otherwise scan the whole table once per file, and
the queries of a log by file or by registration time. Every statement here is "IF NOT EXISTS", so a
database made with an earlier version is brought up to date by running them
again (the version number says when to).
"""

SCHEMA_VERSION = 3

SCHEMA_SQL = """
CREATE TABLE IF NOT EXISTS T_MST_DL_Layer (
    PK_Dl_Layer_Id   INTEGER PRIMARY KEY,
    Dl_Layer_Name    TEXT NOT NULL UNIQUE COLLATE NOCASE
);

CREATE TABLE IF NOT EXISTS T_MST_File_Path (
    PK_File_Path_Id     INTEGER PRIMARY KEY,
    FK_Dl_Layer_Id      INTEGER NOT NULL REFERENCES T_MST_DL_Layer(PK_Dl_Layer_Id),
    Landing_Path        TEXT,
    Success_File_Path   TEXT,
    Error_File_Path     TEXT,
    Suspense_File_Path  TEXT
);

CREATE TABLE IF NOT EXISTS T_MST_File_Type (
    PK_File_Type_Id  INTEGER PRIMARY KEY,
    File_Type        TEXT NOT NULL UNIQUE
);

CREATE TABLE IF NOT EXISTS T_META_File_Standard_Schema (
    FNT_Id                INTEGER PRIMARY KEY,
    Source_System         TEXT NOT NULL,
    File_Template         TEXT NOT NULL,
    FK_File_Type_Id       INTEGER NOT NULL REFERENCES T_MST_File_Type(PK_File_Type_Id),
    Batch_Size            INTEGER NOT NULL DEFAULT 10,
    Incoming_freqvalue    INTEGER,
    FK_Incoming_frequnit  TEXT,
    FV_Needed             INTEGER NOT NULL DEFAULT 0,
    Is_Hierarchy          TEXT NOT NULL DEFAULT 'False' COLLATE NOCASE,
    IS_IOT                TEXT NOT NULL DEFAULT 'False' COLLATE NOCASE,
    IOT_partition_name    TEXT,
    IOT_folder_name       TEXT,
    LastFilePickup_Ts     LW_DATETIME
);

CREATE VIEW IF NOT EXISTS T_MST_File_Standard_Schema AS
    SELECT * FROM T_META_File_Standard_Schema;

CREATE TABLE IF NOT EXISTS T_MST_File_Attribute (
    PK_File_Attribute_Id  INTEGER PRIMARY KEY,
    File_Attribute_Name   TEXT NOT NULL UNIQUE
);

CREATE TABLE IF NOT EXISTS T_META_FNT_File_Attribute_Mapping (
    PK_FNT_File_Attribute_Mapping_Id  INTEGER PRIMARY KEY,
    FK_FNT_Id             INTEGER NOT NULL REFERENCES T_META_File_Standard_Schema(FNT_Id),
    FK_File_Attribute_Id  INTEGER NOT NULL REFERENCES T_MST_File_Attribute(PK_File_Attribute_Id),
    Validation_Needed     INTEGER NOT NULL DEFAULT 0,
    Validation_Type       TEXT,
    Value_DataType        TEXT
);

CREATE TABLE IF NOT EXISTS T_File_Info (
    PK_File_Id     INTEGER PRIMARY KEY AUTOINCREMENT,
    FK_FNT_Id      INTEGER NOT NULL REFERENCES T_META_File_Standard_Schema(FNT_Id),
    File_Name      TEXT NOT NULL,
    File_Path      TEXT NOT NULL,
    Landing_Time   LW_DATETIME,
    Job_Run_Id     TEXT NOT NULL,
    Registered_Ts  LW_DATETIME NOT NULL,
    UNIQUE (FK_FNT_Id, Job_Run_Id, File_Path)
);

CREATE TABLE IF NOT EXISTS T_File_Deltas (
    PK_File_Delta_Id      INTEGER PRIMARY KEY AUTOINCREMENT,
    Tracking_Id           TEXT NOT NULL,
    FK_File_Id            INTEGER NOT NULL REFERENCES T_File_Info(PK_File_Id),
    FK_FNT_Id             INTEGER,
    File_Name             TEXT,
    Source_Path           TEXT,
    Job_Run_Id            TEXT,
    Pipeline_Run_Id       TEXT,
    From_Dl_Layer         TEXT,
    To_Dl_Layer           TEXT,
    To_Dl_Layer_Path      TEXT,
    Validation_Status     TEXT,
    Validation_Result     INTEGER,
    File_Val_Res          INTEGER,
    Routing_Result        TEXT,
    Destination_Path      TEXT,
    Copy_Activity_Status  TEXT,
    Process_Key           TEXT,
    Ref_Tracking_Ids      TEXT,
    Created_Ts            LW_DATETIME NOT NULL,
    Updated_Ts            LW_DATETIME,
    UNIQUE (Tracking_Id, FK_File_Id)
);

CREATE TABLE IF NOT EXISTS T_Alerts (
    PK_Alert_Id            INTEGER PRIMARY KEY AUTOINCREMENT,
    Alert_Validation_Type  TEXT NOT NULL,
    FK_FNT_Id              INTEGER,
    Remarks                TEXT,
    Tracking_Id            TEXT,
    FK_File_Id             INTEGER REFERENCES T_File_Info(PK_File_Id),
    Alert_Ts               LW_DATETIME NOT NULL
);

CREATE TABLE IF NOT EXISTS T_File_Attribute_Details (
    PK_File_Attribute_Detail_Id        INTEGER PRIMARY KEY AUTOINCREMENT,
    FK_File_Id                         INTEGER NOT NULL REFERENCES T_File_Info(PK_File_Id),
    FK_File_Attribute_Id               INTEGER,
    FK_FNT_File_Attribute_Mapping_Id   INTEGER,
    File_Attribute_Name                TEXT,
    File_Attribute_Value               TEXT,
    Value_DataType                     TEXT,
    Validation_Needed                  INTEGER,
    Validation_Type                    TEXT,
    Validation_Status                  INTEGER,
    Created_Ts                         LW_DATETIME NOT NULL,
    Validated_Ts                       LW_DATETIME
);

CREATE INDEX IF NOT EXISTS IX_File_Attribute_Details_File
    ON T_File_Attribute_Details (FK_File_Id, FK_File_Attribute_Id);

CREATE INDEX IF NOT EXISTS IX_File_Info_Landing ON T_File_Info (FK_FNT_Id, Landing_Time);

CREATE INDEX IF NOT EXISTS IX_File_Info_Run ON T_File_Info (FK_FNT_Id, Job_Run_Id COLLATE NOCASE, File_Path);

CREATE INDEX IF NOT EXISTS IX_File_Info_Registered ON T_File_Info (Registered_Ts);

CREATE INDEX IF NOT EXISTS IX_File_Deltas_Tracking ON T_File_Deltas (Tracking_Id COLLATE NOCASE, FK_File_Id);

CREATE INDEX IF NOT EXISTS IX_File_Deltas_File ON T_File_Deltas (FK_File_Id);

CREATE INDEX IF NOT EXISTS IX_Alerts_File
    ON T_Alerts (FK_File_Id, Tracking_Id COLLATE NOCASE, Alert_Validation_Type COLLATE NOCASE);

CREATE TABLE IF NOT EXISTS T_File_Pickup_Log (
    PK_Pickup_Id  INTEGER PRIMARY KEY AUTOINCREMENT,
    FK_FNT_Id     INTEGER NOT NULL REFERENCES T_META_File_Standard_Schema(FNT_Id),
    Job_Run_Id    TEXT,
    End_Date      LW_DATETIME NOT NULL,
    Logged_Ts     LW_DATETIME NOT NULL
);

CREATE INDEX IF NOT EXISTS IX_File_Pickup_Log_FNT ON T_File_Pickup_Log (FK_FNT_Id, End_Date, Job_Run_Id COLLATE NOCASE);
"""
