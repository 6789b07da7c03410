-- Runs first: stops the deployment on a database that cannot run the
-- procedures. They read JSON with OPENJSON and split texts with STRING_SPLIT,
-- which need compatibility level 130 or later. With sqlcmd -b the error ends
-- the deployment; SET NOEXEC ON keeps a client without -b (a query editor)
-- from running the batches after this one.
DECLARE @level INT = (SELECT compatibility_level FROM sys.databases WHERE database_id = DB_ID());
DECLARE @database NVARCHAR(128) = DB_NAME();
IF @level < 130
BEGIN
    RAISERROR (N'The database %s has compatibility level %d, and the metadata database needs 130 or later (OPENJSON, STRING_SPLIT). Nothing was deployed: raise it with ALTER DATABASE CURRENT SET COMPATIBILITY_LEVEL = 160, then deploy again.',
               16, 1, @database, @level);
    SET NOEXEC ON;
END
