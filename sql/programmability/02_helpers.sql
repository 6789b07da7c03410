-- Argument helpers of the procedures. Values arrive as text (quoted, or bare
-- words such as None or True, which SQL Server passes to a procedure as text);
-- the text None stands for "not given".

-- A whole number, or NULL when the value is not given or not a whole number.
CREATE OR ALTER FUNCTION dbo.fn_mp_whole_number (@value NVARCHAR(4000))
RETURNS BIGINT
AS
BEGIN
    DECLARE @trimmed NVARCHAR(4000) = LTRIM(RTRIM(@value));
    IF @trimmed IS NULL OR @trimmed = N'' OR @trimmed = N'None' OR @trimmed LIKE N'%[^0-9+-]%'
        RETURN NULL;
    RETURN TRY_CONVERT(BIGINT, @trimmed);
END;
GO

-- A "YYYY-MM-DD HH:MM:SS" text with any fraction of a second (cut to
-- microseconds), or NULL when the value is not one.
CREATE OR ALTER FUNCTION dbo.fn_mp_timestamp (@value NVARCHAR(4000))
RETURNS DATETIME2(6)
AS
BEGIN
    DECLARE @trimmed NVARCHAR(4000) = LTRIM(RTRIM(@value));
    IF @trimmed IS NULL
       OR @trimmed NOT LIKE N'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][ T][0-9][0-9]:[0-9][0-9]:[0-9][0-9]%'
        RETURN NULL;
    DECLARE @rest NVARCHAR(4000) = SUBSTRING(@trimmed, 20, 4000);
    IF @rest <> N'' AND (@rest NOT LIKE N'.[0-9]%' OR SUBSTRING(@rest, 2, 4000) LIKE N'%[^0-9]%'
                         OR LEN(@rest) > 10)
        RETURN NULL;
    RETURN TRY_CONVERT(DATETIME2(6), STUFF(LEFT(@trimmed, 26), 11, 1, N' '), 121);
END;
GO

-- A true-or-false value: 1 or 0; NULL when not given; 2 when it is neither.
-- Accepts true/false (any case), 1/0 and other whole numbers (non-zero is true).
CREATE OR ALTER FUNCTION dbo.fn_mp_bit (@value NVARCHAR(4000))
RETURNS INT
AS
BEGIN
    DECLARE @trimmed NVARCHAR(4000) = LOWER(LTRIM(RTRIM(@value)));
    IF @trimmed IS NULL OR @trimmed = N'none'
        RETURN NULL;
    IF @trimmed = N'true'
        RETURN 1;
    IF @trimmed = N'false'
        RETURN 0;
    DECLARE @number BIGINT = dbo.fn_mp_whole_number(@trimmed);
    IF @number IS NULL
        RETURN 2;
    RETURN CASE WHEN @number = 0 THEN 0 ELSE 1 END;
END;
GO

-- Refuses @json unless it is a JSON array of objects (@nested = 0) or of
-- arrays of objects (@nested = 1) whose objects all carry the keys in
-- @required (comma-separated). The error names the procedure and the item.
CREATE OR ALTER PROCEDURE dbo.sp_mp_check_json
    @proc     NVARCHAR(128),
    @json     NVARCHAR(MAX),
    @required NVARCHAR(4000),
    @nested   BIT = 0
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @message NVARCHAR(2048), @where NVARCHAR(100), @missing NVARCHAR(1000);
    IF @json IS NULL OR @json = N'None' OR ISJSON(@json) <> 1
    BEGIN
        SET @message = CONCAT(@proc, N': @json is not valid JSON.');
        THROW 50001, @message, 1;
    END
    IF (SELECT type FROM OPENJSON(CONCAT(N'[', @json, N']')) WHERE [key] = N'0') <> 4
    BEGIN
        SET @message = CONCAT(@proc, N': @json must be a JSON array.');
        THROW 50001, @message, 1;
    END
    IF @nested = 1 AND EXISTS (SELECT 1 FROM OPENJSON(@json) WHERE type <> 4)
    BEGIN
        SET @message = CONCAT(@proc, N': @json must be a JSON array of arrays (one inner array per file).');
        THROW 50001, @message, 1;
    END

    DECLARE @items TABLE (Place NVARCHAR(100) NOT NULL, Ordinal INT NOT NULL, Item NVARCHAR(MAX) NULL, Type INT NOT NULL);
    IF @nested = 1
        INSERT INTO @items (Place, Ordinal, Item, Type)
        SELECT CONCAT(N'item [', o.[key], N'][', i.[key], N']'),
               CONVERT(INT, o.[key]) * 100000 + CONVERT(INT, i.[key]), i.value, i.type
        FROM OPENJSON(@json) AS o CROSS APPLY OPENJSON(o.value) AS i;
    ELSE
        INSERT INTO @items (Place, Ordinal, Item, Type)
        SELECT CONCAT(N'item ', o.[key]), CONVERT(INT, o.[key]), o.value, o.type FROM OPENJSON(@json) AS o;

    SELECT TOP (1) @where = Place FROM @items WHERE Type <> 5 ORDER BY Ordinal;
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @json ', @where, N' must be a JSON object.');
        THROW 50001, @message, 1;
    END

    SELECT TOP (1) @where = i.Place,
           @missing = (SELECT STRING_AGG(LTRIM(RTRIM(k.value)), N', ')
                       FROM STRING_SPLIT(@required, N',') AS k
                       WHERE NOT EXISTS (SELECT 1 FROM OPENJSON(i.Item) AS p WHERE p.[key] = LTRIM(RTRIM(k.value))))
    FROM @items AS i
    WHERE EXISTS (SELECT 1 FROM STRING_SPLIT(@required, N',') AS k
                  WHERE NOT EXISTS (SELECT 1 FROM OPENJSON(i.Item) AS p WHERE p.[key] = LTRIM(RTRIM(k.value))))
    ORDER BY i.Ordinal;
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @json ', @where, N' lacks the key(s) ', @missing, N'.');
        THROW 50001, @message, 1;
    END
END;
GO

-- Refuses file ids that are not registered, naming the first such id.
-- @ids: a JSON array of the ids.
CREATE OR ALTER PROCEDURE dbo.sp_mp_require_files
    @proc NVARCHAR(128),
    @ids  NVARCHAR(MAX)
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @unknown BIGINT, @message NVARCHAR(2048);
    SELECT TOP (1) @unknown = CONVERT(BIGINT, j.value)
    FROM OPENJSON(@ids) AS j
    WHERE NOT EXISTS (SELECT 1 FROM dbo.T_File_Info AS f WHERE f.PK_File_Id = CONVERT(BIGINT, j.value))
    ORDER BY CONVERT(INT, j.[key]);
    IF @unknown IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': there is no registered file with PK_File_Id ', @unknown, N'.');
        THROW 50002, @message, 1;
    END
END;
GO
