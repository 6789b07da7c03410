-- Sets the template's last pickup time to the end of the window a run picked
-- up (@end_date, "YYYY-MM-DD HH:MM:SS"), and logs it once per template, job
-- run and end date (sent again, it adds no second log row). The log keeps
-- the end date in whole seconds (rounded), the template its full value.
CREATE OR ALTER PROCEDURE dbo.sp_insert_filepickupts
    @Job_Run_Id NVARCHAR(MAX),
    @end_date   NVARCHAR(MAX),
    @FNT_ID     NVARCHAR(MAX)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @proc NVARCHAR(128) = N'sp_insert_filepickupts', @message NVARCHAR(2048), @where NVARCHAR(2048);
    DECLARE @fnt BIGINT = dbo.fn_mp_whole_number(@FNT_ID);
    DECLARE @end DATETIME2(6) = dbo.fn_mp_timestamp(@end_date);
    IF @fnt IS NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @FNT_ID must be a whole number, got ', COALESCE(N'''' + LEFT(@FNT_ID, 1000) + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END
    IF @end IS NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @end_date must be a date-time ''YYYY-MM-DD HH:MM:SS'', got ',
                              COALESCE(N'''' + LEFT(@end_date, 1000) + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END
    IF NULLIF(@Job_Run_Id, N'None') IS NOT NULL
        SET @where = dbo.fn_mp_id_problem(N'@Job_Run_Id', @Job_Run_Id, 100, N'a job run id');
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': ', @where, N'.');
        THROW 50001, @message, 1;
    END

    DECLARE @job NVARCHAR(100) = NULLIF(@Job_Run_Id, N'None');
    DECLARE @logged_end DATETIME2(0) = CONVERT(DATETIME2(0), @end);  -- as End_Date keeps it

    BEGIN TRANSACTION;
    UPDATE dbo.T_META_File_Standard_Schema SET LastFilePickup_Ts = @end WHERE FNT_Id = @fnt;
    IF @@ROWCOUNT = 0
    BEGIN
        SET @message = CONCAT(@proc, N': there is no file-name template with FNT_Id ', @fnt, N'.');
        THROW 50003, @message, 1;
    END
    INSERT INTO dbo.T_File_Pickup_Log (FK_FNT_Id, Job_Run_Id, End_Date, Logged_Ts)
    SELECT @fnt, @job, @logged_end, SYSDATETIME()
    WHERE NOT EXISTS (SELECT 1 FROM dbo.T_File_Pickup_Log AS p WITH (UPDLOCK, HOLDLOCK)
                      WHERE p.FK_FNT_Id = @fnt AND p.End_Date = @logged_end
                        AND (p.Job_Run_Id = @job OR (p.Job_Run_Id IS NULL AND @job IS NULL)));
    COMMIT TRANSACTION;
END;
GO
