-- Registers discovered files for a template and job run: @json is an array of
-- {"CreatedTime", "FileName", "FilePath"}. One result row per distinct path,
-- in the order of its first entry; a path already registered for the same
-- template and job keeps its row and id (a repeated call changes nothing).
CREATE OR ALTER PROCEDURE dbo.sp_insert_T_file_info
    @json  NVARCHAR(MAX),
    @fntid NVARCHAR(50),
    @jobid NVARCHAR(100)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @proc NVARCHAR(128) = N'sp_insert_T_file_info', @message NVARCHAR(2048), @where NVARCHAR(100);
    DECLARE @fnt BIGINT = dbo.fn_mp_whole_number(@fntid);
    DECLARE @job NVARCHAR(100) = NULLIF(@jobid, N'None');
    IF @fnt IS NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @fntid must be a whole number, got ', COALESCE(N'''' + @fntid + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END
    IF @job IS NULL OR @job = N''
    BEGIN
        SET @message = CONCAT(@proc, N': @jobid must be a job run id, got ', COALESCE(N'''' + @jobid + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END
    EXEC dbo.sp_mp_check_json @proc, @json, N'CreatedTime,FileName,FilePath';

    DECLARE @files TABLE (
        Ordinal      INT            NOT NULL,
        FileName     NVARCHAR(1024) NULL,
        FilePath     NVARCHAR(4000) COLLATE Latin1_General_100_BIN2 NULL,
        CreatedTime  NVARCHAR(100)  NULL,
        Landing_Time DATETIME2(6)   NULL,
        Texts        INT            NOT NULL
    );
    INSERT INTO @files (Ordinal, FileName, FilePath, CreatedTime, Landing_Time, Texts)
    SELECT CONVERT(INT, o.[key]), j.FileName, j.FilePath, j.CreatedTime, dbo.fn_mp_timestamp(j.CreatedTime),
           (SELECT COUNT(*) FROM OPENJSON(o.value) AS p
            WHERE p.[key] IN (N'CreatedTime', N'FileName', N'FilePath') AND p.type = 1)
    FROM OPENJSON(@json) AS o
    CROSS APPLY OPENJSON(o.value)
        WITH (FileName NVARCHAR(1024) '$.FileName', FilePath NVARCHAR(4000) '$.FilePath',
              CreatedTime NVARCHAR(100) '$.CreatedTime') AS j;

    SELECT TOP (1) @where = CONCAT(N'item ', Ordinal) FROM @files WHERE Texts < 3 ORDER BY Ordinal;
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @json ', @where, N' must give CreatedTime, FileName and FilePath as texts.');
        THROW 50001, @message, 1;
    END
    SELECT TOP (1) @where = CONCAT(N'item ', Ordinal, N' CreatedTime must be a date-time ''YYYY-MM-DD HH:MM:SS'', got ''',
                                   CreatedTime, N'''')
    FROM @files WHERE Landing_Time IS NULL ORDER BY Ordinal;
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @json ', @where, N'.');
        THROW 50001, @message, 1;
    END

    -- The first entry of each path names the file and gives its landing time. Paths compare
    -- exactly (binary collation, as T_File_Info.File_Path): A.csv and a.csv are two files.
    DECLARE @first TABLE (Ordinal INT NOT NULL, FileName NVARCHAR(1024) NOT NULL,
                          FilePath NVARCHAR(4000) COLLATE Latin1_General_100_BIN2 NOT NULL,
                          Landing_Time DATETIME2(6) NOT NULL);
    INSERT INTO @first (Ordinal, FileName, FilePath, Landing_Time)
    SELECT Ordinal, FileName, FilePath, Landing_Time
    FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY FilePath ORDER BY Ordinal) AS Nth FROM @files) AS numbered
    WHERE Nth = 1;

    BEGIN TRANSACTION;
    IF NOT EXISTS (SELECT 1 FROM dbo.T_META_File_Standard_Schema WHERE FNT_Id = @fnt)
    BEGIN
        SET @message = CONCAT(@proc, N': there is no file-name template with FNT_Id ', @fnt, N'.');
        THROW 50003, @message, 1;
    END
    INSERT INTO dbo.T_File_Info (FK_FNT_Id, File_Name, File_Path, Landing_Time, Job_Run_Id, Registered_Ts)
    SELECT @fnt, n.FileName, n.FilePath, n.Landing_Time, @job, SYSDATETIME()
    FROM @first AS n
    WHERE NOT EXISTS (SELECT 1 FROM dbo.T_File_Info AS f WITH (UPDLOCK, HOLDLOCK)
                      WHERE f.FK_FNT_Id = @fnt AND f.Job_Run_Id = @job AND f.File_Path = n.FilePath)
    ORDER BY n.Ordinal;
    COMMIT TRANSACTION;

    SELECT n.FileName AS File_Name, CONVERT(INT, @fnt) AS FK_FNT_Id, f.PK_File_Id, n.FilePath AS File_path
    FROM @first AS n
    JOIN dbo.T_File_Info AS f ON f.FK_FNT_Id = @fnt AND f.Job_Run_Id = @job AND f.File_Path = n.FilePath
    ORDER BY n.Ordinal;
END;
GO
