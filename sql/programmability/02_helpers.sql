-- Argument helpers of the procedures. Values arrive as text (quoted, or bare
-- words such as None or True, which SQL Server passes to a procedure as text);
-- the text None stands for "not given". Parameters and JSON values are read
-- as NVARCHAR(MAX), so that nothing is cut on the way: a text longer than its
-- column is refused by name (fn_mp_too_long), never shortened.

-- A whole number, or NULL when the value is not given or not a whole number.
CREATE OR ALTER FUNCTION dbo.fn_mp_whole_number (@value NVARCHAR(MAX))
RETURNS BIGINT
AS
BEGIN
    DECLARE @trimmed NVARCHAR(MAX) = LTRIM(RTRIM(@value));
    IF @trimmed IS NULL OR @trimmed = N'' OR @trimmed = N'None' OR @trimmed LIKE N'%[^0-9+-]%'
        RETURN NULL;
    RETURN TRY_CONVERT(BIGINT, @trimmed);
END;
GO

-- A "YYYY-MM-DD HH:MM:SS" text with any fraction of a second (cut to
-- microseconds), or NULL when the value is not one.
CREATE OR ALTER FUNCTION dbo.fn_mp_timestamp (@value NVARCHAR(MAX))
RETURNS DATETIME2(6)
AS
BEGIN
    DECLARE @trimmed NVARCHAR(MAX) = LTRIM(RTRIM(@value));
    IF @trimmed IS NULL
       OR @trimmed NOT LIKE N'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9][ T][0-9][0-9]:[0-9][0-9]:[0-9][0-9]%'
        RETURN NULL;
    IF LEN(@trimmed) > 29
        RETURN NULL;
    DECLARE @rest NVARCHAR(10) = SUBSTRING(@trimmed, 20, 10);
    IF @rest <> N'' AND (@rest NOT LIKE N'.[0-9]%' OR SUBSTRING(@rest, 2, 10) LIKE N'%[^0-9]%')
        RETURN NULL;
    RETURN TRY_CONVERT(DATETIME2(6), STUFF(LEFT(@trimmed, 26), 11, 1, N' '), 121);
END;
GO

-- A true-or-false value: 1 or 0; NULL when not given; 2 when it is neither.
-- Accepts true/false (any case), 1/0 and other whole numbers (non-zero is true).
CREATE OR ALTER FUNCTION dbo.fn_mp_bit (@value NVARCHAR(MAX))
RETURNS INT
AS
BEGIN
    DECLARE @trimmed NVARCHAR(MAX) = LOWER(LTRIM(RTRIM(@value)));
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

-- The characters of a text as an NVARCHAR column counts them (UTF-16 units
-- under the database's collation), trailing spaces included, which LEN alone
-- leaves out; NULL for NULL.
CREATE OR ALTER FUNCTION dbo.fn_mp_length (@value NVARCHAR(MAX))
RETURNS BIGINT
AS
BEGIN
    RETURN LEN(@value + N'.') - 1;
END;
GO

-- NULL when @value fits a column of @limit characters (NVARCHAR(@limit));
-- otherwise what is wrong, naming @what.
CREATE OR ALTER FUNCTION dbo.fn_mp_too_long (@what NVARCHAR(200), @value NVARCHAR(MAX), @limit INT)
RETURNS NVARCHAR(400)
AS
BEGIN
    IF dbo.fn_mp_length(@value) > @limit
        RETURN CONCAT(@what, N' is longer than ', @limit, N' characters (', dbo.fn_mp_length(@value), N')');
    RETURN NULL;
END;
GO

-- NULL when @value is an id the procedures key rows by (a job run id, a
-- tracking id, an alert type): given, not only spaces, not ending in a space
-- (= would not tell 'j1 ' from 'j1'), and at most @limit characters.
-- Otherwise what is wrong, naming @what; @kind says what it must be.
CREATE OR ALTER FUNCTION dbo.fn_mp_id_problem (@what NVARCHAR(200), @value NVARCHAR(MAX), @limit INT,
                                               @kind NVARCHAR(100))
RETURNS NVARCHAR(2048)
AS
BEGIN
    DECLARE @id NVARCHAR(MAX) = NULLIF(@value, N'None');
    IF @id IS NULL OR @id = N''
        RETURN CONCAT(@what, N' must be ', @kind, N', got ', COALESCE(N'''' + LEFT(@value, 1000) + N'''', N'NULL'));
    IF DATALENGTH(@id) <> DATALENGTH(RTRIM(@id))
        RETURN CONCAT(@what, N' must not end in a space, got ''', LEFT(@value, 1000), N'''');
    RETURN dbo.fn_mp_too_long(@what, @id, @limit);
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
    DECLARE @message NVARCHAR(2048), @where NVARCHAR(2048), @missing NVARCHAR(2048);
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

    SET @where = (SELECT TOP (1) Place FROM @items WHERE Type <> 5 ORDER BY Ordinal);
    IF @where IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': @json ', @where, N' must be a JSON object.');
        THROW 50001, @message, 1;
    END

    -- JSON keys compare exactly, trailing spaces included: OPENJSON gives them
    -- in a binary collation, STRING_SPLIT the required names in the
    -- database's, so the collation of the comparison is said.
    DECLARE @keys TABLE (Position INT IDENTITY(1, 1) NOT NULL,
                         Name NVARCHAR(200) COLLATE Latin1_General_100_BIN2 NOT NULL);
    INSERT INTO @keys (Name)
    SELECT LTRIM(RTRIM(k.value)) FROM STRING_SPLIT(@required, N',') AS k;
    DECLARE @lacking TABLE (Place NVARCHAR(100) NOT NULL, Ordinal INT NOT NULL, Position INT NOT NULL,
                            Name NVARCHAR(200) NOT NULL);
    INSERT INTO @lacking (Place, Ordinal, Position, Name)
    SELECT i.Place, i.Ordinal, k.Position, k.Name
    FROM @items AS i CROSS JOIN @keys AS k
    WHERE NOT EXISTS (SELECT 1 FROM OPENJSON(i.Item) AS p
                      WHERE p.[key] COLLATE Latin1_General_100_BIN2 = k.Name
                        AND DATALENGTH(p.[key]) = DATALENGTH(k.Name));
    SET @where = (SELECT TOP (1) Place FROM @lacking ORDER BY Ordinal);
    SET @missing = (SELECT STRING_AGG(l.Name, N', ') WITHIN GROUP (ORDER BY l.Position) FROM @lacking AS l
                    WHERE l.Ordinal = (SELECT MIN(m.Ordinal) FROM @lacking AS m));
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
    DECLARE @message NVARCHAR(2048);
    DECLARE @unknown BIGINT = (SELECT TOP (1) CONVERT(BIGINT, j.value)
                               FROM OPENJSON(@ids) AS j
                               WHERE NOT EXISTS (SELECT 1 FROM dbo.T_File_Info AS f
                                                 WHERE f.PK_File_Id = CONVERT(BIGINT, j.value))
                               ORDER BY CONVERT(INT, j.[key]));
    IF @unknown IS NOT NULL
    BEGIN
        SET @message = CONCAT(@proc, N': there is no registered file with PK_File_Id ', @unknown, N'.');
        THROW 50002, @message, 1;
    END
END;
GO
