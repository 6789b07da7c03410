-- Registers discovered files for a template and job run: @json is an array of
-- {"CreatedTime", "FileName", "FilePath"}. One result row per distinct path,
-- in the order of its first entry; a path already registered for the same
-- template and job keeps its row and id (a repeated call changes nothing).
-- Paths compare exactly, by their hash: case and trailing spaces count (a
-- volume holds "a.csv" and "a.csv " as two files, which = would take for
-- one); job run ids compare as the database's collation does.
CREATE OR ALTER PROCEDURE dbo.sp_insert_T_file_info
    @json  NVARCHAR(MAX),
    @fntid NVARCHAR(MAX),
    @jobid NVARCHAR(MAX)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @proc NVARCHAR(128) = N'sp_insert_T_file_info', @message NVARCHAR(2048), @where NVARCHAR(2048);
    DECLARE @fnt BIGINT = dbo.fn_mp_whole_number(@fntid);
    DECLARE @job NVARCHAR(100);
    IF @fnt IS NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @fntid must be a whole number, got ', COALESCE(N'''' + LEFT(@fntid, 1000) + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END
    SET @where = dbo.fn_mp_id_problem(N'@jobid', @jobid, 100, N'a job run id');
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': ', @where, N'.');
        THROW 50001, @message, 1;
    END
    SET @job = @jobid;
    EXEC dbo.sp_mp_check_json @proc, @json, N'CreatedTime,FileName,FilePath';

    DECLARE @files TABLE (
        Ordinal      INT            NOT NULL,
        FileName     NVARCHAR(MAX)  NULL,
        FilePath     NVARCHAR(MAX)  NULL,
        CreatedTime  NVARCHAR(MAX)  NULL,
        Landing_Time DATETIME2(6)   NULL,
        Texts        INT            NOT NULL
    );
    INSERT INTO @files (Ordinal, FileName, FilePath, CreatedTime, Landing_Time, Texts)
    SELECT CONVERT(INT, o.[key]), j.FileName, j.FilePath, j.CreatedTime, dbo.fn_mp_timestamp(j.CreatedTime),
           (SELECT COUNT(*) FROM OPENJSON(o.value) AS p
            WHERE p.[key] IN (N'CreatedTime', N'FileName', N'FilePath') AND p.type = 1)
    FROM OPENJSON(@json) AS o
    CROSS APPLY OPENJSON(o.value)
        WITH (FileName NVARCHAR(MAX) '$.FileName', FilePath NVARCHAR(MAX) '$.FilePath',
              CreatedTime NVARCHAR(MAX) '$.CreatedTime') AS j;

    SET @where = (SELECT TOP (1) CONCAT(N'item ', Ordinal, N' must give CreatedTime, FileName and FilePath as texts')
                  FROM @files WHERE Texts < 3 ORDER BY Ordinal);
    IF @where IS NULL
        SET @where = (SELECT TOP (1) COALESCE(dbo.fn_mp_too_long(CONCAT(N'item ', Ordinal, N' FileName'), FileName, 1024),
                                              dbo.fn_mp_too_long(CONCAT(N'item ', Ordinal, N' FilePath'), FilePath, 4000))
                      FROM @files
                      WHERE dbo.fn_mp_length(FileName) > 1024 OR dbo.fn_mp_length(FilePath) > 4000
                      ORDER BY Ordinal);
    IF @where IS NULL
        SET @where = (SELECT TOP (1) CONCAT(N'item ', Ordinal,
                                            N' CreatedTime must be a date-time ''YYYY-MM-DD HH:MM:SS'', got ''',
                                            LEFT(CreatedTime, 1000), N'''')
                      FROM @files WHERE Landing_Time IS NULL ORDER BY Ordinal);
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @json ', @where, N'.');
        THROW 50001, @message, 1;
    END

    -- The first entry of each path names the file and gives its landing time.
    DECLARE @first TABLE (Ordinal INT NOT NULL, FileName NVARCHAR(1024) NOT NULL,
                          FilePath NVARCHAR(4000) COLLATE Latin1_General_100_BIN2 NOT NULL,
                          Path_Hash BINARY(32) NOT NULL PRIMARY KEY, Landing_Time DATETIME2(6) NOT NULL);
    INSERT INTO @first (Ordinal, FileName, FilePath, Path_Hash, Landing_Time)
    SELECT Ordinal, FileName, FilePath, Path_Hash, Landing_Time
    FROM (SELECT h.*, ROW_NUMBER() OVER (PARTITION BY h.Path_Hash ORDER BY h.Ordinal) AS Nth
          FROM (SELECT Ordinal, FileName, CONVERT(NVARCHAR(4000), FilePath) AS FilePath, Landing_Time,
                       CAST(HASHBYTES('SHA2_256', CONVERT(NVARCHAR(4000), FilePath)) AS BINARY(32)) AS Path_Hash
                FROM @files) AS h) AS numbered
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
                      WHERE f.FK_FNT_Id = @fnt AND f.Job_Run_Id = @job AND f.File_Path_Hash = n.Path_Hash)
    ORDER BY n.Ordinal;
    COMMIT TRANSACTION;

    SELECT n.FileName AS File_Name, CONVERT(INT, @fnt) AS FK_FNT_Id, f.PK_File_Id, n.FilePath AS File_path
    FROM @first AS n
    JOIN dbo.T_File_Info AS f ON f.FK_FNT_Id = @fnt AND f.Job_Run_Id = @job AND f.File_Path_Hash = n.Path_Hash
    ORDER BY n.Ordinal;
END;
GO
