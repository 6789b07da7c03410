-- Raises an alert: one T_Alerts row per tracking id, file and alert type.
-- @FK_File_id may be not given (NULL or None); when given it must be a
-- registered file. The same alert sent again (its first answer lost after it
-- committed) adds nothing: the first row stays. Type and tracking id compare
-- as the database's collation does (so neither may end in a space); an alert
-- about no file is also known by its remarks, compared exactly.
CREATE OR ALTER PROCEDURE dbo.sp_alert_Handler
    @Alert_validation_Type NVARCHAR(MAX),
    @FilenameTemplate_id   NVARCHAR(MAX),
    @remarks               NVARCHAR(MAX),
    @tracking_id           NVARCHAR(MAX),
    @FK_File_id            NVARCHAR(MAX)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @proc NVARCHAR(128) = N'sp_alert_Handler', @message NVARCHAR(2048), @where NVARCHAR(2048);
    DECLARE @fnt BIGINT = dbo.fn_mp_whole_number(@FilenameTemplate_id);
    DECLARE @file_given BIT = CASE WHEN @FK_File_id IS NULL OR @FK_File_id = N'None' THEN 0 ELSE 1 END;
    DECLARE @file BIGINT = dbo.fn_mp_whole_number(@FK_File_id);
    SET @where = dbo.fn_mp_id_problem(N'@Alert_validation_Type', @Alert_validation_Type, 100, N'given');
    IF @where IS NULL AND NULLIF(@tracking_id, N'None') IS NOT NULL
        SET @where = dbo.fn_mp_id_problem(N'@tracking_id', @tracking_id, 200, N'a tracking id');
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': ', @where, N'.');
        THROW 50001, @message, 1;
    END
    DECLARE @type NVARCHAR(100) = @Alert_validation_Type;
    IF @fnt IS NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @FilenameTemplate_id must be a whole number, got ',
                              COALESCE(N'''' + LEFT(@FilenameTemplate_id, 1000) + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END
    IF @file_given = 1 AND @file IS NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @FK_File_id must be a whole number, got ''', LEFT(@FK_File_id, 1000), N'''.');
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
                        AND (@file IS NOT NULL
                             OR (a.Remarks COLLATE Latin1_General_100_BIN2 = @note COLLATE Latin1_General_100_BIN2
                                 AND DATALENGTH(a.Remarks) = DATALENGTH(@note))
                             OR (a.Remarks IS NULL AND @note IS NULL)));
    COMMIT TRANSACTION;
END;
GO
