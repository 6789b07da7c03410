-- The per-file delta log: one row per (tracking id, file). A procedure that
-- writes a row creates it, or updates it: a value given (not NULL, not the
-- text None) replaces the stored one, a value not given keeps it. Of two
-- items for the same file in one call, the later one counts, alone (a value
-- it does not give keeps the stored one, not the earlier item's). A text
-- longer than its column is refused; tracking ids compare as the database's
-- collation does, so one ending in a space is refused.
--
-- Each procedure writes in one transaction: it updates the rows there are,
-- then inserts the others. UPDLOCK, HOLDLOCK keep the keys it looked at,
-- found or not, until it commits, so no other call adds one in between.

-- Starts the delta log of a batch (@json: file-list entries), tracked as '<job_run_id>-<FK_FNT_Id>'.
CREATE OR ALTER PROCEDURE dbo.sp_insert_T_file_deltas_new
    @json             NVARCHAR(MAX),
    @job_run_id       NVARCHAR(MAX),
    @pipeline_run_id  NVARCHAR(MAX),
    @from_dl_layer    NVARCHAR(MAX),
    @key              NVARCHAR(MAX),
    @ref_tracking_ids NVARCHAR(MAX) = NULL
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @proc NVARCHAR(128) = N'sp_insert_T_file_deltas_new', @message NVARCHAR(2048), @where NVARCHAR(2048);
    SET @where = COALESCE(dbo.fn_mp_id_problem(N'@job_run_id', @job_run_id, 100, N'a job run id'),
                          dbo.fn_mp_too_long(N'@pipeline_run_id', @pipeline_run_id, 100),
                          dbo.fn_mp_too_long(N'@from_dl_layer', @from_dl_layer, 100),
                          dbo.fn_mp_too_long(N'@key', @key, 100),
                          dbo.fn_mp_too_long(N'@ref_tracking_ids', @ref_tracking_ids, 4000));
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': ', @where, N'.');
        THROW 50001, @message, 1;
    END
    DECLARE @job NVARCHAR(100) = @job_run_id;
    EXEC dbo.sp_mp_check_json @proc, @json, N'PK_file_id,FK_FNT_Id,FileName,FilePath';

    DECLARE @rows TABLE (Ordinal INT NOT NULL, PK_file_id NVARCHAR(MAX) NULL, FK_FNT_Id NVARCHAR(MAX) NULL,
                         File_Id BIGINT NULL, Fnt BIGINT NULL, FileName NVARCHAR(MAX) NULL, FilePath NVARCHAR(MAX) NULL);
    INSERT INTO @rows (Ordinal, PK_file_id, FK_FNT_Id, File_Id, Fnt, FileName, FilePath)
    SELECT CONVERT(INT, o.[key]), j.PK_file_id, j.FK_FNT_Id, dbo.fn_mp_whole_number(j.PK_file_id),
           dbo.fn_mp_whole_number(j.FK_FNT_Id), NULLIF(j.FileName, N'None'), NULLIF(j.FilePath, N'None')
    FROM OPENJSON(@json) AS o
    CROSS APPLY OPENJSON(o.value)
        WITH (PK_file_id NVARCHAR(MAX) '$.PK_file_id', FK_FNT_Id NVARCHAR(MAX) '$.FK_FNT_Id',
              FileName NVARCHAR(MAX) '$.FileName', FilePath NVARCHAR(MAX) '$.FilePath') AS j;
    SET @where = (SELECT TOP (1)
                         CASE
                             WHEN File_Id IS NULL
                                 THEN CONCAT(N'item ', Ordinal, N' PK_file_id must be a whole number, got ',
                                             COALESCE(LEFT(PK_file_id, 1000), N'null'))
                             WHEN Fnt IS NULL
                                 THEN CONCAT(N'item ', Ordinal, N' FK_FNT_Id must be a whole number, got ',
                                             COALESCE(LEFT(FK_FNT_Id, 1000), N'null'))
                             ELSE COALESCE(dbo.fn_mp_too_long(CONCAT(N'item ', Ordinal, N' FileName'), FileName, 1024),
                                           dbo.fn_mp_too_long(CONCAT(N'item ', Ordinal, N' FilePath'), FilePath, 4000))
                         END
                  FROM @rows
                  WHERE File_Id IS NULL OR Fnt IS NULL
                        OR dbo.fn_mp_length(FileName) > 1024 OR dbo.fn_mp_length(FilePath) > 4000
                  ORDER BY Ordinal);
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @json ', @where, N'.');
        THROW 50001, @message, 1;
    END
    DECLARE @ids NVARCHAR(MAX) = (SELECT CONCAT(N'[', STRING_AGG(CONVERT(NVARCHAR(MAX), File_Id), N','), N']') FROM @rows);

    DECLARE @source TABLE (Ordinal INT NOT NULL, Tracking_Id NVARCHAR(200) NOT NULL, File_Id BIGINT NOT NULL,
                           Fnt BIGINT NOT NULL, FileName NVARCHAR(MAX) NULL, FilePath NVARCHAR(MAX) NULL,
                           PRIMARY KEY (Tracking_Id, File_Id));
    INSERT INTO @source (Ordinal, Tracking_Id, File_Id, Fnt, FileName, FilePath)
    SELECT Ordinal, CONCAT(@job, N'-', Fnt), File_Id, Fnt, FileName, FilePath
    FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY Fnt, File_Id ORDER BY Ordinal DESC) AS Nth FROM @rows) AS r
    WHERE Nth = 1;

    BEGIN TRANSACTION;
    EXEC dbo.sp_mp_require_files @proc, @ids;
    UPDATE target
    SET FK_FNT_Id = COALESCE(source.Fnt, target.FK_FNT_Id),
        File_Name = COALESCE(source.FileName, target.File_Name),
        Source_Path = COALESCE(source.FilePath, target.Source_Path),
        Job_Run_Id = COALESCE(@job, target.Job_Run_Id),
        Pipeline_Run_Id = COALESCE(NULLIF(@pipeline_run_id, N'None'), target.Pipeline_Run_Id),
        From_Dl_Layer = COALESCE(NULLIF(@from_dl_layer, N'None'), target.From_Dl_Layer),
        Process_Key = COALESCE(NULLIF(@key, N'None'), target.Process_Key),
        Ref_Tracking_Ids = COALESCE(NULLIF(@ref_tracking_ids, N'None'), target.Ref_Tracking_Ids),
        Updated_Ts = SYSDATETIME()
    FROM dbo.T_File_Deltas AS target WITH (UPDLOCK, HOLDLOCK)
    JOIN @source AS source ON target.Tracking_Id = source.Tracking_Id AND target.FK_File_Id = source.File_Id;
    INSERT INTO dbo.T_File_Deltas (Tracking_Id, FK_File_Id, FK_FNT_Id, File_Name, Source_Path, Job_Run_Id,
                                   Pipeline_Run_Id, From_Dl_Layer, Process_Key, Ref_Tracking_Ids, Created_Ts, Updated_Ts)
    SELECT source.Tracking_Id, source.File_Id, source.Fnt, source.FileName, source.FilePath, @job,
           NULLIF(@pipeline_run_id, N'None'), NULLIF(@from_dl_layer, N'None'), NULLIF(@key, N'None'),
           NULLIF(@ref_tracking_ids, N'None'), SYSDATETIME(), SYSDATETIME()
    FROM @source AS source
    WHERE NOT EXISTS (SELECT 1 FROM dbo.T_File_Deltas AS target WITH (UPDLOCK, HOLDLOCK)
                      WHERE target.Tracking_Id = source.Tracking_Id AND target.FK_File_Id = source.File_Id)
    ORDER BY source.Ordinal;
    COMMIT TRANSACTION;
END;
GO

-- Records the validation step of a batch on the delta-log rows of its files (@json: file-list entries).
CREATE OR ALTER PROCEDURE dbo.sp_update_log_T_file_deltas_dqf_validation
    @tracking_id          NVARCHAR(MAX),
    @json                 NVARCHAR(MAX),
    @to_dl_layer          NVARCHAR(MAX),
    @to_dl_layer_path     NVARCHAR(MAX) = NULL,
    @validation_status    NVARCHAR(MAX),
    @copy_Activity_status NVARCHAR(MAX) = NULL,
    @validation_result    NVARCHAR(MAX) = NULL,
    @key                  NVARCHAR(MAX),
    @ref_tracking_ids     NVARCHAR(MAX) = NULL
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @proc NVARCHAR(128) = N'sp_update_log_T_file_deltas_dqf_validation', @message NVARCHAR(2048),
            @where NVARCHAR(2048);
    DECLARE @result INT = dbo.fn_mp_bit(@validation_result);
    SET @where = dbo.fn_mp_id_problem(N'@tracking_id', @tracking_id, 200, N'given');
    IF @where IS NULL AND @result = 2
        SET @where = CONCAT(N'@validation_result must be true or false, got ''', LEFT(@validation_result, 1000), N'''');
    IF @where IS NULL
        SET @where = COALESCE(dbo.fn_mp_too_long(N'@to_dl_layer', @to_dl_layer, 100),
                              dbo.fn_mp_too_long(N'@to_dl_layer_path', @to_dl_layer_path, 4000),
                              dbo.fn_mp_too_long(N'@validation_status', @validation_status, 100),
                              dbo.fn_mp_too_long(N'@copy_Activity_status', @copy_Activity_status, 100),
                              dbo.fn_mp_too_long(N'@key', @key, 100),
                              dbo.fn_mp_too_long(N'@ref_tracking_ids', @ref_tracking_ids, 4000));
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': ', @where, N'.');
        THROW 50001, @message, 1;
    END
    DECLARE @tracking NVARCHAR(200) = @tracking_id;
    EXEC dbo.sp_mp_check_json @proc, @json, N'PK_file_id';

    DECLARE @rows TABLE (Ordinal INT NOT NULL, PK_file_id NVARCHAR(MAX) NULL, File_Id BIGINT NULL,
                         FileName NVARCHAR(MAX) NULL, FilePath NVARCHAR(MAX) NULL);
    INSERT INTO @rows (Ordinal, PK_file_id, File_Id, FileName, FilePath)
    SELECT CONVERT(INT, o.[key]), j.PK_file_id, dbo.fn_mp_whole_number(j.PK_file_id), NULLIF(j.FileName, N'None'),
           NULLIF(j.FilePath, N'None')
    FROM OPENJSON(@json) AS o
    CROSS APPLY OPENJSON(o.value)
        WITH (PK_file_id NVARCHAR(MAX) '$.PK_file_id', FileName NVARCHAR(MAX) '$.FileName',
              FilePath NVARCHAR(MAX) '$.FilePath') AS j;
    SET @where = (SELECT TOP (1)
                         CASE
                             WHEN File_Id IS NULL
                                 THEN CONCAT(N'item ', Ordinal, N' PK_file_id must be a whole number, got ',
                                             COALESCE(LEFT(PK_file_id, 1000), N'null'))
                             ELSE COALESCE(dbo.fn_mp_too_long(CONCAT(N'item ', Ordinal, N' FileName'), FileName, 1024),
                                           dbo.fn_mp_too_long(CONCAT(N'item ', Ordinal, N' FilePath'), FilePath, 4000))
                         END
                  FROM @rows
                  WHERE File_Id IS NULL OR dbo.fn_mp_length(FileName) > 1024 OR dbo.fn_mp_length(FilePath) > 4000
                  ORDER BY Ordinal);
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @json ', @where, N'.');
        THROW 50001, @message, 1;
    END
    DECLARE @ids NVARCHAR(MAX) = (SELECT CONCAT(N'[', STRING_AGG(CONVERT(NVARCHAR(MAX), File_Id), N','), N']') FROM @rows);

    DECLARE @source TABLE (Ordinal INT NOT NULL, File_Id BIGINT NOT NULL PRIMARY KEY, FileName NVARCHAR(MAX) NULL,
                           FilePath NVARCHAR(MAX) NULL);
    INSERT INTO @source (Ordinal, File_Id, FileName, FilePath)
    SELECT Ordinal, File_Id, FileName, FilePath
    FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY File_Id ORDER BY Ordinal DESC) AS Nth FROM @rows) AS r
    WHERE Nth = 1;

    BEGIN TRANSACTION;
    EXEC dbo.sp_mp_require_files @proc, @ids;
    UPDATE target
    SET File_Name = COALESCE(source.FileName, target.File_Name),
        Source_Path = COALESCE(source.FilePath, target.Source_Path),
        To_Dl_Layer = COALESCE(NULLIF(@to_dl_layer, N'None'), target.To_Dl_Layer),
        To_Dl_Layer_Path = COALESCE(NULLIF(@to_dl_layer_path, N'None'), target.To_Dl_Layer_Path),
        Validation_Status = COALESCE(NULLIF(@validation_status, N'None'), target.Validation_Status),
        Copy_Activity_Status = COALESCE(NULLIF(@copy_Activity_status, N'None'), target.Copy_Activity_Status),
        Validation_Result = COALESCE(CONVERT(BIT, @result), target.Validation_Result),
        Process_Key = COALESCE(NULLIF(@key, N'None'), target.Process_Key),
        Ref_Tracking_Ids = COALESCE(NULLIF(@ref_tracking_ids, N'None'), target.Ref_Tracking_Ids),
        Updated_Ts = SYSDATETIME()
    FROM dbo.T_File_Deltas AS target WITH (UPDLOCK, HOLDLOCK)
    JOIN @source AS source ON target.Tracking_Id = @tracking AND target.FK_File_Id = source.File_Id;
    INSERT INTO dbo.T_File_Deltas (Tracking_Id, FK_File_Id, File_Name, Source_Path, To_Dl_Layer, To_Dl_Layer_Path,
                                   Validation_Status, Copy_Activity_Status, Validation_Result, Process_Key,
                                   Ref_Tracking_Ids, Created_Ts, Updated_Ts)
    SELECT @tracking, source.File_Id, source.FileName, source.FilePath, NULLIF(@to_dl_layer, N'None'),
           NULLIF(@to_dl_layer_path, N'None'), NULLIF(@validation_status, N'None'),
           NULLIF(@copy_Activity_status, N'None'), CONVERT(BIT, @result), NULLIF(@key, N'None'),
           NULLIF(@ref_tracking_ids, N'None'), SYSDATETIME(), SYSDATETIME()
    FROM @source AS source
    WHERE NOT EXISTS (SELECT 1 FROM dbo.T_File_Deltas AS target WITH (UPDLOCK, HOLDLOCK)
                      WHERE target.Tracking_Id = @tracking AND target.FK_File_Id = source.File_Id)
    ORDER BY source.Ordinal;
    COMMIT TRANSACTION;
END;
GO

-- Records where each file of a batch went (@json: routing records) and the copy status.
CREATE OR ALTER PROCEDURE dbo.sp_update_log_T_file_deltas_intake
    @tracking_id          NVARCHAR(MAX),
    @json                 NVARCHAR(MAX),
    @to_dl_layer          NVARCHAR(MAX),
    @validation_status    NVARCHAR(MAX) = NULL,
    @copy_Activity_status NVARCHAR(MAX),
    @key                  NVARCHAR(MAX),
    @ref_tracking_ids     NVARCHAR(MAX) = NULL
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @proc NVARCHAR(128) = N'sp_update_log_T_file_deltas_intake', @message NVARCHAR(2048), @where NVARCHAR(2048);
    SET @where = COALESCE(dbo.fn_mp_id_problem(N'@tracking_id', @tracking_id, 200, N'given'),
                          dbo.fn_mp_too_long(N'@to_dl_layer', @to_dl_layer, 100),
                          dbo.fn_mp_too_long(N'@validation_status', @validation_status, 100),
                          dbo.fn_mp_too_long(N'@copy_Activity_status', @copy_Activity_status, 100),
                          dbo.fn_mp_too_long(N'@key', @key, 100),
                          dbo.fn_mp_too_long(N'@ref_tracking_ids', @ref_tracking_ids, 4000));
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': ', @where, N'.');
        THROW 50001, @message, 1;
    END
    DECLARE @tracking NVARCHAR(200) = @tracking_id;
    EXEC dbo.sp_mp_check_json @proc, @json, N'File_id,File_Name,sourcepath,destinationpath,result';

    DECLARE @rows TABLE (Ordinal INT NOT NULL, File_id_text NVARCHAR(MAX) NULL, File_Id BIGINT NULL,
                         File_Name NVARCHAR(MAX) NULL, Val_Res_Text NVARCHAR(MAX) NULL, Val_Res INT NULL,
                         Result NVARCHAR(MAX) NULL, Destination NVARCHAR(MAX) NULL);
    INSERT INTO @rows (Ordinal, File_id_text, File_Id, File_Name, Val_Res_Text, Val_Res, Result, Destination)
    SELECT CONVERT(INT, o.[key]), j.File_id, dbo.fn_mp_whole_number(j.File_id), NULLIF(j.File_Name, N'None'),
           j.File_val_res, dbo.fn_mp_bit(j.File_val_res), NULLIF(j.result, N'None'), NULLIF(j.destinationpath, N'None')
    FROM OPENJSON(@json) AS o
    CROSS APPLY OPENJSON(o.value)
        WITH (File_id NVARCHAR(MAX) '$.File_id', File_Name NVARCHAR(MAX) '$.File_Name',
              File_val_res NVARCHAR(MAX) '$.File_val_res', result NVARCHAR(MAX) '$.result',
              destinationpath NVARCHAR(MAX) '$.destinationpath') AS j;
    SET @where = (SELECT TOP (1)
                         CASE
                             WHEN File_Id IS NULL
                                 THEN CONCAT(N'item ', Ordinal, N' File_id must be a whole number, got ',
                                             COALESCE(LEFT(File_id_text, 1000), N'null'))
                             WHEN Val_Res = 2
                                 THEN CONCAT(N'item ', Ordinal, N' File_val_res must be true or false, got ',
                                             LEFT(Val_Res_Text, 1000))
                             ELSE COALESCE(dbo.fn_mp_too_long(CONCAT(N'item ', Ordinal, N' File_Name'), File_Name, 1024),
                                           dbo.fn_mp_too_long(CONCAT(N'item ', Ordinal, N' result'), Result, 20),
                                           dbo.fn_mp_too_long(CONCAT(N'item ', Ordinal, N' destinationpath'),
                                                              Destination, 4000))
                         END
                  FROM @rows
                  WHERE File_Id IS NULL OR Val_Res = 2 OR dbo.fn_mp_length(File_Name) > 1024
                        OR dbo.fn_mp_length(Result) > 20 OR dbo.fn_mp_length(Destination) > 4000
                  ORDER BY Ordinal);
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @json ', @where, N'.');
        THROW 50001, @message, 1;
    END
    DECLARE @ids NVARCHAR(MAX) = (SELECT CONCAT(N'[', STRING_AGG(CONVERT(NVARCHAR(MAX), File_Id), N','), N']') FROM @rows);

    DECLARE @source TABLE (Ordinal INT NOT NULL, File_Id BIGINT NOT NULL PRIMARY KEY, File_Name NVARCHAR(MAX) NULL,
                           Val_Res INT NULL, Result NVARCHAR(MAX) NULL, Destination NVARCHAR(MAX) NULL);
    INSERT INTO @source (Ordinal, File_Id, File_Name, Val_Res, Result, Destination)
    SELECT Ordinal, File_Id, File_Name, Val_Res, Result, Destination
    FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY File_Id ORDER BY Ordinal DESC) AS Nth FROM @rows) AS r
    WHERE Nth = 1;

    BEGIN TRANSACTION;
    EXEC dbo.sp_mp_require_files @proc, @ids;
    UPDATE target
    SET File_Name = COALESCE(source.File_Name, target.File_Name),
        File_Val_Res = COALESCE(CONVERT(BIT, source.Val_Res), target.File_Val_Res),
        Routing_Result = COALESCE(source.Result, target.Routing_Result),
        Destination_Path = COALESCE(source.Destination, target.Destination_Path),
        To_Dl_Layer = COALESCE(NULLIF(@to_dl_layer, N'None'), target.To_Dl_Layer),
        Validation_Status = COALESCE(NULLIF(@validation_status, N'None'), target.Validation_Status),
        Copy_Activity_Status = COALESCE(NULLIF(@copy_Activity_status, N'None'), target.Copy_Activity_Status),
        Process_Key = COALESCE(NULLIF(@key, N'None'), target.Process_Key),
        Ref_Tracking_Ids = COALESCE(NULLIF(@ref_tracking_ids, N'None'), target.Ref_Tracking_Ids),
        Updated_Ts = SYSDATETIME()
    FROM dbo.T_File_Deltas AS target WITH (UPDLOCK, HOLDLOCK)
    JOIN @source AS source ON target.Tracking_Id = @tracking AND target.FK_File_Id = source.File_Id;
    INSERT INTO dbo.T_File_Deltas (Tracking_Id, FK_File_Id, File_Name, File_Val_Res, Routing_Result, Destination_Path,
                                   To_Dl_Layer, Validation_Status, Copy_Activity_Status, Process_Key, Ref_Tracking_Ids,
                                   Created_Ts, Updated_Ts)
    SELECT @tracking, source.File_Id, source.File_Name, CONVERT(BIT, source.Val_Res), source.Result,
           source.Destination, NULLIF(@to_dl_layer, N'None'), NULLIF(@validation_status, N'None'),
           NULLIF(@copy_Activity_status, N'None'), NULLIF(@key, N'None'), NULLIF(@ref_tracking_ids, N'None'),
           SYSDATETIME(), SYSDATETIME()
    FROM @source AS source
    WHERE NOT EXISTS (SELECT 1 FROM dbo.T_File_Deltas AS target WITH (UPDLOCK, HOLDLOCK)
                      WHERE target.Tracking_Id = @tracking AND target.FK_File_Id = source.File_Id)
    ORDER BY source.Ordinal;
    COMMIT TRANSACTION;
END;
GO
