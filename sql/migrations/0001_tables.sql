-- Version 1 of the metadata database: the schema-version table, the master
-- and template tables, the run's logs and their indexes.
-- Safe to run again: every object is created only when it is missing.
SET NOCOUNT ON;
SET XACT_ABORT ON;

IF OBJECT_ID(N'dbo.T_Schema_Version', N'U') IS NULL
    CREATE TABLE dbo.T_Schema_Version (
        Version      INT            NOT NULL CONSTRAINT PK_T_Schema_Version PRIMARY KEY,
        Description  NVARCHAR(400)  NOT NULL,
        Applied_Ts   DATETIME2(0)   NOT NULL CONSTRAINT DF_T_Schema_Version_Applied DEFAULT SYSUTCDATETIME()
    );

IF EXISTS (SELECT 1 FROM dbo.T_Schema_Version WHERE Version = 1)
BEGIN
    PRINT N'schema version 1 is already applied';
    RETURN;
END

BEGIN TRANSACTION;

IF OBJECT_ID(N'dbo.T_MST_DL_Layer', N'U') IS NULL
    CREATE TABLE dbo.T_MST_DL_Layer (
        PK_Dl_Layer_Id  INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_T_MST_DL_Layer PRIMARY KEY,
        Dl_Layer_Name   NVARCHAR(100)      NOT NULL CONSTRAINT UQ_T_MST_DL_Layer_Name UNIQUE
    );

IF OBJECT_ID(N'dbo.T_MST_File_Path', N'U') IS NULL
    CREATE TABLE dbo.T_MST_File_Path (
        PK_File_Path_Id     INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_T_MST_File_Path PRIMARY KEY,
        FK_Dl_Layer_Id      INT                NOT NULL
            CONSTRAINT FK_T_MST_File_Path_Layer REFERENCES dbo.T_MST_DL_Layer (PK_Dl_Layer_Id),
        Landing_Path        NVARCHAR(1000)     NULL,
        Success_File_Path   NVARCHAR(1000)     NULL,
        Error_File_Path     NVARCHAR(1000)     NULL,
        Suspense_File_Path  NVARCHAR(1000)     NULL
    );

IF OBJECT_ID(N'dbo.T_MST_File_Type', N'U') IS NULL
    CREATE TABLE dbo.T_MST_File_Type (
        PK_File_Type_Id  INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_T_MST_File_Type PRIMARY KEY,
        File_Type        NVARCHAR(50) COLLATE Latin1_General_100_BIN2 NOT NULL CONSTRAINT UQ_T_MST_File_Type UNIQUE
    );

-- One row per file-name template (FNT). Is_Hierarchy and IS_IOT hold the
-- texts 'True' or 'False', as the run compares them.
IF OBJECT_ID(N'dbo.T_META_File_Standard_Schema', N'U') IS NULL
    CREATE TABLE dbo.T_META_File_Standard_Schema (
        FNT_Id                INT            NOT NULL CONSTRAINT PK_T_META_File_Standard_Schema PRIMARY KEY,
        Source_System         NVARCHAR(200)  NOT NULL,
        File_Template         NVARCHAR(400)  NOT NULL,
        FK_File_Type_Id       INT            NOT NULL
            CONSTRAINT FK_T_META_File_Standard_Schema_Type REFERENCES dbo.T_MST_File_Type (PK_File_Type_Id),
        Batch_Size            INT            NOT NULL CONSTRAINT DF_T_META_File_Standard_Schema_Batch DEFAULT 10,
        Incoming_freqvalue    INT            NULL,
        FK_Incoming_frequnit  NVARCHAR(20)   NULL,
        FV_Needed             INT            NOT NULL CONSTRAINT DF_T_META_File_Standard_Schema_FV DEFAULT 0,
        Is_Hierarchy          NVARCHAR(5)    NOT NULL CONSTRAINT DF_T_META_File_Standard_Schema_Hier DEFAULT N'False'
            CONSTRAINT CK_T_META_File_Standard_Schema_Hier CHECK (Is_Hierarchy IN (N'True', N'False')),
        IS_IOT                NVARCHAR(5)    NOT NULL CONSTRAINT DF_T_META_File_Standard_Schema_IoT DEFAULT N'False'
            CONSTRAINT CK_T_META_File_Standard_Schema_IoT CHECK (IS_IOT IN (N'True', N'False')),
        IOT_partition_name    NVARCHAR(200)  NULL,
        IOT_folder_name       NVARCHAR(200)  NULL,
        LastFilePickup_Ts     DATETIME2(6)   NULL
    );

IF OBJECT_ID(N'dbo.T_MST_File_Attribute', N'U') IS NULL
    CREATE TABLE dbo.T_MST_File_Attribute (
        PK_File_Attribute_Id  INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_T_MST_File_Attribute PRIMARY KEY,
        File_Attribute_Name   NVARCHAR(100)      NOT NULL CONSTRAINT UQ_T_MST_File_Attribute_Name UNIQUE
    );

IF OBJECT_ID(N'dbo.T_META_FNT_File_Attribute_Mapping', N'U') IS NULL
    CREATE TABLE dbo.T_META_FNT_File_Attribute_Mapping (
        PK_FNT_File_Attribute_Mapping_Id  INT IDENTITY(1, 1) NOT NULL
            CONSTRAINT PK_T_META_FNT_File_Attribute_Mapping PRIMARY KEY,
        FK_FNT_Id             INT            NOT NULL
            CONSTRAINT FK_T_META_FNT_File_Attribute_Mapping_FNT REFERENCES dbo.T_META_File_Standard_Schema (FNT_Id),
        FK_File_Attribute_Id  INT            NOT NULL
            CONSTRAINT FK_T_META_FNT_File_Attribute_Mapping_Attr
            REFERENCES dbo.T_MST_File_Attribute (PK_File_Attribute_Id),
        Validation_Needed     BIT            NOT NULL CONSTRAINT DF_T_META_FNT_File_Attribute_Mapping_VN DEFAULT 0,
        Validation_Type       NVARCHAR(100)  NULL,
        Value_DataType        NVARCHAR(50)   NULL
    );

-- Registered files. A path is registered once per template and job run; the
-- hash keeps the unique key within SQL Server's index key size. Paths compare
-- exactly (binary collation): a volume holds A.csv and a.csv as two files.
IF OBJECT_ID(N'dbo.T_File_Info', N'U') IS NULL
    CREATE TABLE dbo.T_File_Info (
        PK_File_Id      INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_T_File_Info PRIMARY KEY,
        FK_FNT_Id       INT                NOT NULL
            CONSTRAINT FK_T_File_Info_FNT REFERENCES dbo.T_META_File_Standard_Schema (FNT_Id),
        File_Name       NVARCHAR(1024)     NOT NULL,
        File_Path       NVARCHAR(4000) COLLATE Latin1_General_100_BIN2 NOT NULL,
        File_Path_Hash  AS CAST(HASHBYTES('SHA2_256', File_Path) AS BINARY(32)) PERSISTED,
        Landing_Time    DATETIME2(6)       NULL,
        Job_Run_Id      NVARCHAR(100)      NOT NULL,
        Registered_Ts   DATETIME2(0)       NOT NULL,
        CONSTRAINT UQ_T_File_Info_Run_Path UNIQUE (FK_FNT_Id, Job_Run_Id, File_Path_Hash)
    );

IF OBJECT_ID(N'dbo.T_File_Deltas', N'U') IS NULL
    CREATE TABLE dbo.T_File_Deltas (
        PK_File_Delta_Id      INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_T_File_Deltas PRIMARY KEY,
        Tracking_Id           NVARCHAR(200)      NOT NULL,
        FK_File_Id            INT                NOT NULL
            CONSTRAINT FK_T_File_Deltas_File REFERENCES dbo.T_File_Info (PK_File_Id),
        FK_FNT_Id             INT                NULL,
        File_Name             NVARCHAR(1024)     NULL,
        Source_Path           NVARCHAR(4000)     NULL,
        Job_Run_Id            NVARCHAR(100)      NULL,
        Pipeline_Run_Id       NVARCHAR(100)      NULL,
        From_Dl_Layer         NVARCHAR(100)      NULL,
        To_Dl_Layer           NVARCHAR(100)      NULL,
        To_Dl_Layer_Path      NVARCHAR(4000)     NULL,
        Validation_Status     NVARCHAR(100)      NULL,
        Validation_Result     BIT                NULL,
        File_Val_Res          BIT                NULL,
        Routing_Result        NVARCHAR(20)       NULL,
        Destination_Path      NVARCHAR(4000)     NULL,
        Copy_Activity_Status  NVARCHAR(100)      NULL,
        Process_Key           NVARCHAR(100)      NULL,
        Ref_Tracking_Ids      NVARCHAR(4000)     NULL,
        Created_Ts            DATETIME2(0)       NOT NULL,
        Updated_Ts            DATETIME2(0)       NULL,
        CONSTRAINT UQ_T_File_Deltas_Tracking_File UNIQUE (Tracking_Id, FK_File_Id)
    );

IF OBJECT_ID(N'dbo.T_Alerts', N'U') IS NULL
    CREATE TABLE dbo.T_Alerts (
        PK_Alert_Id            INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_T_Alerts PRIMARY KEY,
        Alert_Validation_Type  NVARCHAR(100)      NOT NULL,
        FK_FNT_Id              INT                NULL,
        Remarks                NVARCHAR(MAX)      NULL,
        Tracking_Id            NVARCHAR(200)      NULL,
        FK_File_Id             INT                NULL
            CONSTRAINT FK_T_Alerts_File REFERENCES dbo.T_File_Info (PK_File_Id),
        Alert_Ts               DATETIME2(0)       NOT NULL
    );

IF OBJECT_ID(N'dbo.T_File_Attribute_Details', N'U') IS NULL
    CREATE TABLE dbo.T_File_Attribute_Details (
        PK_File_Attribute_Detail_Id       INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_T_File_Attribute_Details PRIMARY KEY,
        FK_File_Id                        INT                NOT NULL
            CONSTRAINT FK_T_File_Attribute_Details_File REFERENCES dbo.T_File_Info (PK_File_Id),
        FK_File_Attribute_Id              INT                NULL,
        FK_FNT_File_Attribute_Mapping_Id  INT                NULL,
        File_Attribute_Name               NVARCHAR(100)      NULL,
        File_Attribute_Value              NVARCHAR(4000)     NULL,
        Value_DataType                    NVARCHAR(50)       NULL,
        Validation_Needed                 BIT                NULL,
        Validation_Type                   NVARCHAR(100)      NULL,
        Validation_Status                 BIT                NULL,
        Created_Ts                        DATETIME2(0)       NOT NULL,
        Validated_Ts                      DATETIME2(0)       NULL
    );

IF OBJECT_ID(N'dbo.T_File_Pickup_Log', N'U') IS NULL
    CREATE TABLE dbo.T_File_Pickup_Log (
        PK_Pickup_Id  INT IDENTITY(1, 1) NOT NULL CONSTRAINT PK_T_File_Pickup_Log PRIMARY KEY,
        FK_FNT_Id     INT                NOT NULL
            CONSTRAINT FK_T_File_Pickup_Log_FNT REFERENCES dbo.T_META_File_Standard_Schema (FNT_Id),
        Job_Run_Id    NVARCHAR(100)      NULL,
        End_Date      DATETIME2(0)       NOT NULL,
        Logged_Ts     DATETIME2(0)       NOT NULL
    );

-- The procedures look files up by id and attribute, and a template's files by landing time.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_File_Attribute_Details_File'
               AND object_id = OBJECT_ID(N'dbo.T_File_Attribute_Details'))
    CREATE INDEX IX_File_Attribute_Details_File ON dbo.T_File_Attribute_Details (FK_File_Id, FK_File_Attribute_Id);

IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_File_Info_Landing'
               AND object_id = OBJECT_ID(N'dbo.T_File_Info'))
    CREATE INDEX IX_File_Info_Landing ON dbo.T_File_Info (FK_FNT_Id, Landing_Time);

IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_Alerts_Ts'
               AND object_id = OBJECT_ID(N'dbo.T_Alerts'))
    CREATE INDEX IX_Alerts_Ts ON dbo.T_Alerts (Alert_Ts) INCLUDE (Alert_Validation_Type, FK_FNT_Id, FK_File_Id);

-- The attributes the run can extract, with fixed ids so that logs read the same in every database.
SET IDENTITY_INSERT dbo.T_MST_File_Attribute ON;
INSERT INTO dbo.T_MST_File_Attribute (PK_File_Attribute_Id, File_Attribute_Name)
SELECT source.PK_File_Attribute_Id, source.File_Attribute_Name
FROM (VALUES (1, N'size'), (2, N'createdtime'), (3, N'modifiedtime'), (4, N'filetype'), (5, N'imgresolution'),
             (6, N'imgclrmode'), (7, N'videoduration'), (8, N'videobitrate'), (9, N'videodimension'))
     AS source (PK_File_Attribute_Id, File_Attribute_Name)
WHERE NOT EXISTS (SELECT 1 FROM dbo.T_MST_File_Attribute AS target WITH (UPDLOCK, HOLDLOCK)
                  WHERE target.File_Attribute_Name = source.File_Attribute_Name);
SET IDENTITY_INSERT dbo.T_MST_File_Attribute OFF;

INSERT INTO dbo.T_Schema_Version (Version, Description)
VALUES (1, N'tables, indexes and known attributes of the metadata database');

COMMIT TRANSACTION;
