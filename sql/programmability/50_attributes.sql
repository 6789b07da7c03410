-- Stores the extracted attribute values of a batch: @json holds one array of
-- attribute rows per file; a file has one T_File_Attribute_Details row per
-- attribute. Sent again, a row's values replace the stored ones (a validation
-- result already there stays), so a call repeated after a lost answer adds
-- nothing; of two rows for the same file and attribute in one call, the later
-- one counts. A value is stored as its text (true/false for booleans, JSON
-- for a list).
CREATE OR ALTER PROCEDURE dbo.sp_insert_T_file_attribute_details_new
    @json NVARCHAR(MAX)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @proc NVARCHAR(128) = N'sp_insert_T_file_attribute_details_new', @message NVARCHAR(2048),
            @where NVARCHAR(2048);
    EXEC dbo.sp_mp_check_json @proc, @json, N'PK_file_id,FK_File_Attribute_Id,File_Attribute_Name,File_Attribute_Value', 1;

    DECLARE @rows TABLE (Ordinal INT NOT NULL, PK_file_id NVARCHAR(MAX) NULL, File_Id BIGINT NULL,
                         Attribute_Text NVARCHAR(MAX) NULL, Attribute_Id BIGINT NULL, Mapping_Text NVARCHAR(MAX) NULL,
                         Mapping_Id BIGINT NULL, Name NVARCHAR(MAX) NULL, Value NVARCHAR(MAX) NULL,
                         DataType NVARCHAR(MAX) NULL, Needed_Text NVARCHAR(MAX) NULL, Needed INT NULL,
                         Validation_Type NVARCHAR(MAX) NULL);
    INSERT INTO @rows (Ordinal, PK_file_id, File_Id, Attribute_Text, Attribute_Id, Mapping_Text, Mapping_Id, Name, Value,
                       DataType, Needed_Text, Needed, Validation_Type)
    SELECT ROW_NUMBER() OVER (ORDER BY CONVERT(INT, o.[key]), CONVERT(INT, i.[key])) - 1,
           j.PK_file_id, dbo.fn_mp_whole_number(j.PK_file_id), j.FK_File_Attribute_Id,
           dbo.fn_mp_whole_number(j.FK_File_Attribute_Id), NULLIF(j.FNT_File_Attribute_Mapping_Id, N'None'),
           dbo.fn_mp_whole_number(j.FNT_File_Attribute_Mapping_Id), NULLIF(j.File_Attribute_Name, N'None'),
           (SELECT p.value FROM OPENJSON(i.value) AS p WHERE p.[key] = N'File_Attribute_Value'),
           NULLIF(j.Value_DataType, N'None'), j.Validation_Needed, dbo.fn_mp_bit(j.Validation_Needed),
           NULLIF(j.Validation_Type, N'None')
    FROM OPENJSON(@json) AS o
    CROSS APPLY OPENJSON(o.value) AS i
    CROSS APPLY OPENJSON(i.value)
        WITH (PK_file_id NVARCHAR(MAX) '$.PK_file_id', FK_File_Attribute_Id NVARCHAR(MAX) '$.FK_File_Attribute_Id',
              FNT_File_Attribute_Mapping_Id NVARCHAR(MAX) '$.FNT_File_Attribute_Mapping_Id',
              File_Attribute_Name NVARCHAR(MAX) '$.File_Attribute_Name', Value_DataType NVARCHAR(MAX) '$.Value_DataType',
              Validation_Needed NVARCHAR(MAX) '$.Validation_Needed', Validation_Type NVARCHAR(MAX) '$.Validation_Type') AS j;

    SET @where = (
        SELECT TOP (1)
            CASE
                WHEN File_Id IS NULL
                    THEN CONCAT(N'row ', Ordinal, N' PK_file_id must be a whole number, got ', COALESCE(LEFT(PK_file_id, 1000), N'null'))
                WHEN Attribute_Id IS NULL
                    THEN CONCAT(N'row ', Ordinal, N' FK_File_Attribute_Id must be a whole number, got ',
                                COALESCE(LEFT(Attribute_Text, 1000), N'null'))
                WHEN Mapping_Text IS NOT NULL AND Mapping_Id IS NULL
                    THEN CONCAT(N'row ', Ordinal, N' FNT_File_Attribute_Mapping_Id must be a whole number, got ',
                                LEFT(Mapping_Text, 1000))
                WHEN Needed = 2
                    THEN CONCAT(N'row ', Ordinal, N' Validation_Needed must be true or false, got ', LEFT(Needed_Text, 1000))
                ELSE COALESCE(dbo.fn_mp_too_long(CONCAT(N'row ', Ordinal, N' File_Attribute_Name'), Name, 100),
                              dbo.fn_mp_too_long(CONCAT(N'row ', Ordinal, N' File_Attribute_Value'), Value, 4000),
                              dbo.fn_mp_too_long(CONCAT(N'row ', Ordinal, N' Value_DataType'), DataType, 50),
                              dbo.fn_mp_too_long(CONCAT(N'row ', Ordinal, N' Validation_Type'), Validation_Type, 100))
            END
        FROM @rows
        WHERE File_Id IS NULL OR Attribute_Id IS NULL OR (Mapping_Text IS NOT NULL AND Mapping_Id IS NULL) OR Needed = 2
              OR dbo.fn_mp_length(Name) > 100 OR dbo.fn_mp_length(Value) > 4000 OR dbo.fn_mp_length(DataType) > 50
              OR dbo.fn_mp_length(Validation_Type) > 100
        ORDER BY Ordinal);
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': ', @where, N'.');
        THROW 50001, @message, 1;
    END
    DECLARE @ids NVARCHAR(MAX) = (SELECT CONCAT(N'[', STRING_AGG(CONVERT(NVARCHAR(MAX), File_Id), N','), N']') FROM @rows);

    DECLARE @latest TABLE (Ordinal INT NOT NULL, File_Id BIGINT NOT NULL, Attribute_Id BIGINT NOT NULL,
                           Mapping_Id BIGINT NULL, Name NVARCHAR(100) NULL, Value NVARCHAR(4000) NULL,
                           DataType NVARCHAR(50) NULL, Needed INT NULL, Validation_Type NVARCHAR(100) NULL,
                           PRIMARY KEY (File_Id, Attribute_Id));
    INSERT INTO @latest (Ordinal, File_Id, Attribute_Id, Mapping_Id, Name, Value, DataType, Needed, Validation_Type)
    SELECT Ordinal, File_Id, Attribute_Id, Mapping_Id, Name, Value, DataType, Needed, Validation_Type
    FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY File_Id, Attribute_Id ORDER BY Ordinal DESC) AS Nth FROM @rows) AS r
    WHERE Nth = 1;

    BEGIN TRANSACTION;
    IF @ids <> N'[]'
        EXEC dbo.sp_mp_require_files @proc, @ids;
    UPDATE t
    SET FK_FNT_File_Attribute_Mapping_Id = l.Mapping_Id, File_Attribute_Name = l.Name, File_Attribute_Value = l.Value,
        Value_DataType = l.DataType, Validation_Needed = CONVERT(BIT, l.Needed), Validation_Type = l.Validation_Type
    FROM dbo.T_File_Attribute_Details AS t WITH (UPDLOCK, HOLDLOCK)
    JOIN @latest AS l ON l.File_Id = t.FK_File_Id AND l.Attribute_Id = t.FK_File_Attribute_Id;
    INSERT INTO dbo.T_File_Attribute_Details (FK_File_Id, FK_File_Attribute_Id, FK_FNT_File_Attribute_Mapping_Id,
                                              File_Attribute_Name, File_Attribute_Value, Value_DataType,
                                              Validation_Needed, Validation_Type, Created_Ts)
    SELECT l.File_Id, l.Attribute_Id, l.Mapping_Id, l.Name, l.Value, l.DataType, CONVERT(BIT, l.Needed),
           l.Validation_Type, SYSDATETIME()
    FROM @latest AS l
    WHERE NOT EXISTS (SELECT 1 FROM dbo.T_File_Attribute_Details AS t WITH (UPDLOCK, HOLDLOCK)
                      WHERE t.FK_File_Id = l.File_Id AND t.FK_File_Attribute_Id = l.Attribute_Id)
    ORDER BY l.Ordinal;
    COMMIT TRANSACTION;
END;
GO

-- Stores per-attribute validation results (@json: one array of
-- {"FK_File_Attribute_Id", "File_id", "validation_status"} per file) on the
-- file's attribute rows; a row is added where the file has none for the
-- attribute, so a call sent again adds nothing. Of several results for the
-- same file and attribute, the last stays.
CREATE OR ALTER PROCEDURE dbo.sp_update_file_attribute_validation_new
    @json NVARCHAR(MAX)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @proc NVARCHAR(128) = N'sp_update_file_attribute_validation_new', @message NVARCHAR(2048),
            @where NVARCHAR(2048);
    EXEC dbo.sp_mp_check_json @proc, @json, N'FK_File_Attribute_Id,File_id,validation_status', 1;

    DECLARE @details TABLE (Ordinal INT NOT NULL, File_id_text NVARCHAR(MAX) NULL, File_Id BIGINT NULL,
                            Attribute_Text NVARCHAR(MAX) NULL, Attribute_Id BIGINT NULL, Status_Text NVARCHAR(MAX) NULL,
                            Status INT NULL);
    INSERT INTO @details (Ordinal, File_id_text, File_Id, Attribute_Text, Attribute_Id, Status_Text, Status)
    SELECT ROW_NUMBER() OVER (ORDER BY CONVERT(INT, o.[key]), CONVERT(INT, i.[key])) - 1,
           j.File_id, dbo.fn_mp_whole_number(j.File_id), j.FK_File_Attribute_Id,
           dbo.fn_mp_whole_number(j.FK_File_Attribute_Id), j.validation_status, dbo.fn_mp_bit(j.validation_status)
    FROM OPENJSON(@json) AS o
    CROSS APPLY OPENJSON(o.value) AS i
    CROSS APPLY OPENJSON(i.value)
        WITH (File_id NVARCHAR(MAX) '$.File_id', FK_File_Attribute_Id NVARCHAR(MAX) '$.FK_File_Attribute_Id',
              validation_status NVARCHAR(MAX) '$.validation_status') AS j;

    SET @where = (
        SELECT TOP (1)
            CASE
                WHEN File_Id IS NULL
                    THEN CONCAT(N'detail ', Ordinal, N' File_id must be a whole number, got ', COALESCE(LEFT(File_id_text, 1000), N'null'))
                WHEN Attribute_Id IS NULL
                    THEN CONCAT(N'detail ', Ordinal, N' FK_File_Attribute_Id must be a whole number, got ',
                                COALESCE(LEFT(Attribute_Text, 1000), N'null'))
                ELSE CONCAT(N'detail ', Ordinal, N' validation_status must be true or false, got ', LEFT(Status_Text, 1000))
            END
        FROM @details
        WHERE File_Id IS NULL OR Attribute_Id IS NULL OR Status = 2
        ORDER BY Ordinal);
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': ', @where, N'.');
        THROW 50001, @message, 1;
    END
    DECLARE @ids NVARCHAR(MAX) = (SELECT CONCAT(N'[', STRING_AGG(CONVERT(NVARCHAR(MAX), File_Id), N','), N']') FROM @details);

    DECLARE @last TABLE (File_Id BIGINT NOT NULL, Attribute_Id BIGINT NOT NULL, Status INT NULL,
                         PRIMARY KEY (File_Id, Attribute_Id));
    INSERT INTO @last (File_Id, Attribute_Id, Status)
    SELECT File_Id, Attribute_Id, Status
    FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY File_Id, Attribute_Id ORDER BY Ordinal DESC) AS Nth FROM @details) AS d
    WHERE Nth = 1;

    BEGIN TRANSACTION;
    IF @ids <> N'[]'
        EXEC dbo.sp_mp_require_files @proc, @ids;
    UPDATE t
    SET Validation_Status = CONVERT(BIT, l.Status), Validated_Ts = SYSDATETIME()
    FROM dbo.T_File_Attribute_Details AS t WITH (UPDLOCK, HOLDLOCK)
    JOIN @last AS l ON l.File_Id = t.FK_File_Id AND l.Attribute_Id = t.FK_File_Attribute_Id;
    INSERT INTO dbo.T_File_Attribute_Details (FK_File_Id, FK_File_Attribute_Id, File_Attribute_Name, Validation_Needed,
                                              Validation_Status, Created_Ts, Validated_Ts)
    SELECT l.File_Id, l.Attribute_Id, a.File_Attribute_Name, 1, CONVERT(BIT, l.Status), SYSDATETIME(), SYSDATETIME()
    FROM @last AS l
    LEFT JOIN dbo.T_MST_File_Attribute AS a ON a.PK_File_Attribute_Id = l.Attribute_Id
    WHERE NOT EXISTS (SELECT 1 FROM dbo.T_File_Attribute_Details AS t WITH (UPDLOCK, HOLDLOCK)
                      WHERE t.FK_File_Id = l.File_Id AND t.FK_File_Attribute_Id = l.Attribute_Id);
    COMMIT TRANSACTION;
END;
GO
