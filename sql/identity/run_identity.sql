-- The database user of the run's service principal and exactly the rights a
-- run needs. Run it in the metadata database (not in master) as a Microsoft
-- Entra admin of the server, once per principal; it is safe to run again.
--
-- Set the principal's display name (the name of the app registration, or of
-- the managed identity) below, or pass it as the sqlcmd variable RunPrincipal:
--   sqlcmd -S <server> -d <database> -G -v RunPrincipal="my-intake-spn" -i sql/identity/run_identity.sql
-- sqlcmd variables: RunPrincipal
SET NOCOUNT ON;
SET XACT_ABORT ON;
DECLARE @principal SYSNAME = N'$(RunPrincipal)';
DECLARE @statement NVARCHAR(MAX);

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

-- Unset, the variable stays as written (the portal's editor knows no sqlcmd variables).
IF @principal = N'' OR @principal LIKE N'$' + N'(%'
    THROW 50010, N'run_identity.sql: set the principal''s name (sqlcmd -v RunPrincipal=...)', 1;

-- A contained user for the Microsoft Entra principal; the name is quoted, never pasted in as code.
IF DATABASE_PRINCIPAL_ID(@principal) IS NULL
BEGIN
    SET @statement = N'CREATE USER ' + QUOTENAME(@principal) + N' FROM EXTERNAL PROVIDER';
    EXEC sys.sp_executesql @statement;
END
IF IS_ROLEMEMBER(N'my_package_intake_run', @principal) = 0
BEGIN
    SET @statement = N'ALTER ROLE my_package_intake_run ADD MEMBER ' + QUOTENAME(@principal);
    EXEC sys.sp_executesql @statement;
END
PRINT N'user ' + QUOTENAME(@principal) + N' may run intakes (role my_package_intake_run)';
