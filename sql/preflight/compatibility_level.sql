-- Runs first: stops the deployment on a database that cannot run the
-- procedures. They read JSON with OPENJSON and split texts with STRING_SPLIT,
-- which SQL Server offers from compatibility level 130 on. The check tries
-- both, in a batch of its own (below 130 they are unknown names there), and
-- names the level: an engine may report a level it does not hold to (the
-- local T-SQL engine reports 120 and reads both). With sqlcmd -b the error
-- ends the deployment; SET NOEXEC ON keeps a client without -b (a query
-- editor) from running the batches after this one.
DECLARE @level INT = (SELECT compatibility_level FROM sys.databases WHERE database_id = DB_ID());
DECLARE @database NVARCHAR(128) = DB_NAME();
DECLARE @reads_json BIT = 1;
BEGIN TRY
    EXEC (N'DECLARE @n INT = (SELECT COUNT(*) FROM OPENJSON(N''[1]'')) + (SELECT COUNT(*) FROM STRING_SPLIT(N''a,b'', N'',''));');
END TRY
BEGIN CATCH
    SET @reads_json = 0;
END CATCH
IF @reads_json = 0
BEGIN
    RAISERROR (N'The database %s has compatibility level %d, and the metadata database needs 130 or later (OPENJSON, STRING_SPLIT). Nothing was deployed: raise it with ALTER DATABASE CURRENT SET COMPATIBILITY_LEVEL = 160, then deploy again.',
               16, 1, @database, @level);
    SET NOEXEC ON;
END
