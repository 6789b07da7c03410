-- Version 2 of the metadata database: indexes for the writing procedures'
-- look-ups of a row already written (an alert, a pickup), which make a call
-- sent again after a lost answer add nothing.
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
    CREATE INDEX IX_File_Pickup_Log_FNT ON dbo.T_File_Pickup_Log (FK_FNT_Id, End_Date);

INSERT INTO dbo.T_Schema_Version (Version, Description)
VALUES (2, N'indexes for the log rows the writing procedures look up');

COMMIT TRANSACTION;
