-- Raises an alert: one T_Alerts row per tracking id, file and alert type.
-- @FK_File_id may be not given (NULL or None); when given it must be a
-- registered file. The same alert sent again (its first answer lost after it
-- committed) adds nothing: the first row stays. An alert about no file is
-- known by its tracking id, type and remarks.
CREATE OR ALTER PROCEDURE dbo.sp_alert_Handler
    @Alert_validation_Type NVARCHAR(100),
    @FilenameTemplate_id   NVARCHAR(50),
    @remarks               NVARCHAR(MAX),
    @tracking_id           NVARCHAR(200),
    @FK_File_id            NVARCHAR(50)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @proc NVARCHAR(128) = N'sp_alert_Handler', @message NVARCHAR(2048);
    DECLARE @type NVARCHAR(100) = NULLIF(@Alert_validation_Type, N'None');
    DECLARE @fnt BIGINT = dbo.fn_mp_whole_number(@FilenameTemplate_id);
    DECLARE @file_given BIT = CASE WHEN @FK_File_id IS NULL OR @FK_File_id = N'None' THEN 0 ELSE 1 END;
    DECLARE @file BIGINT = dbo.fn_mp_whole_number(@FK_File_id);
    IF @type IS NULL OR @type = N''
    BEGIN
        SET @message = CONCAT(@proc, N': @Alert_validation_Type must be given, got ',
                              COALESCE(N'''' + @Alert_validation_Type + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END
    IF @fnt IS NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @FilenameTemplate_id must be a whole number, got ',
                              COALESCE(N'''' + @FilenameTemplate_id + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END
    IF @file_given = 1 AND @file IS NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @FK_File_id must be a whole number, got ''', @FK_File_id, N'''.');
        THROW 50001, @message, 1;
    END

    DECLARE @note NVARCHAR(MAX) = NULLIF(@remarks, N'None');
    DECLARE @tracking NVARCHAR(200) = NULLIF(@tracking_id, N'None');

    BEGIN TRANSACTION;
    IF @file IS NOT NULL
    BEGIN
        DECLARE @ids NVARCHAR(100) = CONCAT(N'[', @file, N']');
        EXEC dbo.sp_mp_require_files @proc, @ids;
    END
    INSERT INTO dbo.T_Alerts (Alert_Validation_Type, FK_FNT_Id, Remarks, Tracking_Id, FK_File_Id, Alert_Ts)
    SELECT @type, @fnt, @note, @tracking, @file, SYSDATETIME()
    WHERE NOT EXISTS (SELECT 1 FROM dbo.T_Alerts AS a WITH (UPDLOCK, HOLDLOCK)
                      WHERE a.Alert_Validation_Type = @type
                        AND (a.Tracking_Id = @tracking OR (a.Tracking_Id IS NULL AND @tracking IS NULL))
                        AND (a.FK_File_Id = @file OR (a.FK_File_Id IS NULL AND @file IS NULL))
                        AND (@file IS NOT NULL OR a.Remarks = @note OR (a.Remarks IS NULL AND @note IS NULL)));
    COMMIT TRANSACTION;
END;
GO
