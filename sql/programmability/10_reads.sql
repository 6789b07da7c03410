-- The procedures the run reads the template's configuration and history with.

-- The landing time of a registered file and how many seconds it came later
-- than expected: the time since the template's previous landing (the latest
-- landing time of its files that landed earlier) minus the template's arrival
-- interval, never below 0; 0 for the template's first file or a template
-- without an arrival interval. No row for an unknown file.
CREATE OR ALTER PROCEDURE dbo.sp_get_Late_Arriving_Files
    @file_id NVARCHAR(MAX)
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @id BIGINT = dbo.fn_mp_whole_number(@file_id), @message NVARCHAR(2048);
    IF @id IS NULL
    BEGIN
        SET @message = CONCAT(N'sp_get_Late_Arriving_Files: @file_id must be a whole number, got ',
                              COALESCE(N'''' + LEFT(@file_id, 1000) + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END

    SELECT f.Landing_Time,
           f.PK_File_Id AS Pk_file_id,
           CASE
               WHEN f.Landing_Time IS NULL OR previous.Landing_Time IS NULL OR s.Incoming_freqvalue IS NULL THEN 0
               ELSE CASE
                        WHEN lateness.Seconds > 0 THEN lateness.Seconds
                        ELSE 0
                    END
           END AS TimeDiffinSeconds
    FROM dbo.T_File_Info AS f
    LEFT JOIN dbo.T_META_File_Standard_Schema AS s ON s.FNT_Id = f.FK_FNT_Id
    OUTER APPLY (SELECT MAX(e.Landing_Time) AS Landing_Time
                 FROM dbo.T_File_Info AS e
                 WHERE e.FK_FNT_Id = f.FK_FNT_Id AND e.Landing_Time < f.Landing_Time) AS previous
    OUTER APPLY (SELECT DATEDIFF_BIG(SECOND, previous.Landing_Time, f.Landing_Time)
                        - CONVERT(BIGINT, s.Incoming_freqvalue)
                          * CASE LOWER(LTRIM(RTRIM(s.FK_Incoming_frequnit)))
                                WHEN N'sec' THEN 1
                                WHEN N'min' THEN 60
                                WHEN N'hr' THEN 3600
                                WHEN N'hour' THEN 3600
                                WHEN N'day' THEN 86400
                                ELSE 1
                            END AS Seconds) AS lateness
    WHERE f.PK_File_Id = @id;
END;
GO

-- The attributes configured for a template, in the order they were configured.
CREATE OR ALTER PROCEDURE dbo.sp_get_mapped_attributes
    @fnt_id NVARCHAR(MAX)
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @fnt BIGINT = dbo.fn_mp_whole_number(@fnt_id), @message NVARCHAR(2048);
    IF @fnt IS NULL
    BEGIN
        SET @message = CONCAT(N'sp_get_mapped_attributes: @fnt_id must be a whole number, got ',
                              COALESCE(N'''' + LEFT(@fnt_id, 1000) + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END

    SELECT a.File_Attribute_Name,
           m.Validation_Needed AS Validtion_Needed,
           m.Validation_Type,
           m.Value_DataType,
           m.PK_FNT_File_Attribute_Mapping_Id AS FNT_File_Attribute_Mapping_Id,
           m.FK_File_Attribute_Id
    FROM dbo.T_META_FNT_File_Attribute_Mapping AS m
    JOIN dbo.T_MST_File_Attribute AS a ON a.PK_File_Attribute_Id = m.FK_File_Attribute_Id
    WHERE m.FK_FNT_Id = @fnt
    ORDER BY m.PK_FNT_File_Attribute_Mapping_Id;
END;
GO

-- The template's last pickup time: one row, NULL when never picked up; no row for an unknown template.
CREATE OR ALTER PROCEDURE dbo.sp_get_filepickuptime
    @fntid NVARCHAR(MAX)
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @fnt BIGINT = dbo.fn_mp_whole_number(@fntid), @message NVARCHAR(2048);
    IF @fnt IS NULL
    BEGIN
        SET @message = CONCAT(N'sp_get_filepickuptime: @fntid must be a whole number, got ',
                              COALESCE(N'''' + LEFT(@fntid, 1000) + N'''', N'NULL'), N'.');
        THROW 50001, @message, 1;
    END

    SELECT LastFilePickup_Ts FROM dbo.T_META_File_Standard_Schema WHERE FNT_Id = @fnt;
END;
GO
