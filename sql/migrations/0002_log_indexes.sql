-- Version 2 of the metadata database: indexes for the writing procedures'
-- look-ups of a row already written (an alert, a pickup), which make a call
-- sent again after a lost answer add nothing, and for the queries of the
-- logs by file and by registration time (docs/deploy.md).
-- Safe to run again: it does nothing when version 2 is recorded.
SET NOCOUNT ON;
SET XACT_ABORT ON;

IF EXISTS (SELECT 1 FROM dbo.T_Schema_Version WHERE Version = 2)
BEGIN
    PRINT N'schema version 2 is already applied';
    RETURN;
END

BEGIN TRANSACTION;

-- An alert is known by its file, tracking id and type; the index also serves the alerts of a file.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_Alerts_File'
               AND object_id = OBJECT_ID(N'dbo.T_Alerts'))
    CREATE INDEX IX_Alerts_File ON dbo.T_Alerts (FK_File_Id, Tracking_Id, Alert_Validation_Type);

IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_File_Pickup_Log_FNT'
               AND object_id = OBJECT_ID(N'dbo.T_File_Pickup_Log'))
    CREATE INDEX IX_File_Pickup_Log_FNT ON dbo.T_File_Pickup_Log (FK_FNT_Id, End_Date, Job_Run_Id);

-- A file's delta-log rows (the unique key leads with the tracking id).
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_File_Deltas_File'
               AND object_id = OBJECT_ID(N'dbo.T_File_Deltas'))
    CREATE INDEX IX_File_Deltas_File ON dbo.T_File_Deltas (FK_File_Id);

-- The files registered since a time, newest first.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_File_Info_Registered'
               AND object_id = OBJECT_ID(N'dbo.T_File_Info'))
    CREATE INDEX IX_File_Info_Registered ON dbo.T_File_Info (Registered_Ts);

INSERT INTO dbo.T_Schema_Version (Version, Description)
VALUES (2, N'indexes for the log rows the writing procedures look up and for the logs by file and time');

COMMIT TRANSACTION;
