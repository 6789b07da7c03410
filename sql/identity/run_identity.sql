-- The database user of the run's app registration and exactly the rights a
-- run needs. The run signs in with the app registration's client secret
-- (secret ZUMA-SPN-ClientSecret), so its principal is an app registration:
-- a managed identity has no secret and cannot be used.
--
-- Run it in the metadata database (not in master) as a Microsoft Entra admin
-- of the server, once per app registration; it is safe to run again. Set the
-- two values below first (the script stops, changing nothing, while either is
-- left as written), then run it with sqlcmd's -b (stop at an error) and -x (no
-- sqlcmd variables), or paste it into the portal's query editor:
--   sqlcmd -S <server>.database.windows.net -d <database> -G -b -x -i run_identity.sql
--
-- The user is made WITH OBJECT_ID from the application (client) id, so the
-- server needs no right to read the directory, and two app registrations of
-- the same display name cannot be mistaken for each other.
SET NOCOUNT ON;
SET XACT_ABORT ON;
-- The user's name in this database, e.g. the app registration's display name.
DECLARE @user_name NVARCHAR(256) = N'<user name>';
-- The app registration's application (client) id: the value of ZUMA-SPN-ClientId.
DECLARE @client_id NVARCHAR(256) = N'<application (client) id>';
DECLARE @application UNIQUEIDENTIFIER = TRY_CONVERT(UNIQUEIDENTIFIER, @client_id);
DECLARE @statement NVARCHAR(MAX);

IF @user_name = N'' OR @user_name LIKE N'<%' OR LEN(@user_name) > 128
    THROW 50010, N'run_identity.sql: set @user_name to the user''s name (1 to 128 characters), nothing was changed', 1;
IF @application IS NULL
    THROW 50011, N'run_identity.sql: set @client_id to the app registration''s application (client) id, a GUID such as 6f1c1b9e-0000-0000-0000-000000000000; nothing was changed', 1;

-- The rights live in a role, so a second principal (another workspace) needs only a user and a membership.
IF DATABASE_PRINCIPAL_ID(N'my_package_intake_run') IS NULL
    CREATE ROLE my_package_intake_run AUTHORIZATION dbo;

-- What a run reads directly: layer folders, IoT folders, file type and batch size, schema details.
GRANT SELECT ON OBJECT::dbo.T_MST_DL_Layer TO my_package_intake_run;
GRANT SELECT ON OBJECT::dbo.T_MST_File_Path TO my_package_intake_run;
GRANT SELECT ON OBJECT::dbo.T_MST_File_Type TO my_package_intake_run;
GRANT SELECT ON OBJECT::dbo.T_META_File_Standard_Schema TO my_package_intake_run;
GRANT SELECT ON OBJECT::dbo.T_MST_File_Standard_Schema TO my_package_intake_run;

-- The procedures a run calls; they write the logs, so the role needs no table rights for that.
GRANT EXECUTE ON OBJECT::dbo.sp_get_Late_Arriving_Files TO my_package_intake_run;
GRANT EXECUTE ON OBJECT::dbo.sp_get_mapped_attributes TO my_package_intake_run;
GRANT EXECUTE ON OBJECT::dbo.sp_get_filepickuptime TO my_package_intake_run;
GRANT EXECUTE ON OBJECT::dbo.sp_insert_T_file_info TO my_package_intake_run;
GRANT EXECUTE ON OBJECT::dbo.sp_insert_T_file_deltas_new TO my_package_intake_run;
GRANT EXECUTE ON OBJECT::dbo.sp_update_log_T_file_deltas_dqf_validation TO my_package_intake_run;
GRANT EXECUTE ON OBJECT::dbo.sp_update_log_T_file_deltas_intake TO my_package_intake_run;
GRANT EXECUTE ON OBJECT::dbo.sp_alert_Handler TO my_package_intake_run;
GRANT EXECUTE ON OBJECT::dbo.sp_insert_T_file_attribute_details_new TO my_package_intake_run;
GRANT EXECUTE ON OBJECT::dbo.sp_update_file_attribute_validation_new TO my_package_intake_run;
GRANT EXECUTE ON OBJECT::dbo.sp_insert_filepickupts TO my_package_intake_run;
-- sp_getapplock and sp_releaseapplock (the one-run-per-template lock) are
-- system procedures that every database user may run: no grant needed.

-- A contained user for the app registration. Every name is quoted with
-- QUOTENAME and the id is the text of a checked GUID: nothing of the values
-- is pasted in as code.
IF DATABASE_PRINCIPAL_ID(@user_name) IS NULL
BEGIN
    SET @statement = N'CREATE USER ' + QUOTENAME(@user_name) + N' FROM EXTERNAL PROVIDER WITH OBJECT_ID = '
        + QUOTENAME(CONVERT(NVARCHAR(36), @application), N'''');
    EXEC sys.sp_executesql @statement;
END
IF IS_ROLEMEMBER(N'my_package_intake_run', @user_name) = 0
BEGIN
    SET @statement = N'ALTER ROLE my_package_intake_run ADD MEMBER ' + QUOTENAME(@user_name);
    EXEC sys.sp_executesql @statement;
END
PRINT N'user ' + QUOTENAME(@user_name) + N' (application ' + CONVERT(NVARCHAR(36), @application)
    + N') may run intakes (role my_package_intake_run)';
