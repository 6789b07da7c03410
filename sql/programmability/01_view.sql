-- The template table under the second name the run reads it by.
CREATE OR ALTER VIEW dbo.T_MST_File_Standard_Schema
AS
SELECT FNT_Id, Source_System, File_Template, FK_File_Type_Id, Batch_Size, Incoming_freqvalue,
       FK_Incoming_frequnit, FV_Needed, Is_Hierarchy, IS_IOT, IOT_partition_name, IOT_folder_name,
       LastFilePickup_Ts
FROM dbo.T_META_File_Standard_Schema;
GO

-- Alerts with their template and file, newest first: what a notification job reads.
CREATE OR ALTER VIEW dbo.V_Intake_Alerts
AS
SELECT a.PK_Alert_Id, a.Alert_Ts, a.Alert_Validation_Type, a.FK_FNT_Id, s.Source_System, s.File_Template,
       a.FK_File_Id, f.File_Name, f.File_Path, a.Tracking_Id, a.Remarks
FROM dbo.T_Alerts AS a
LEFT JOIN dbo.T_META_File_Standard_Schema AS s ON s.FNT_Id = a.FK_FNT_Id
LEFT JOIN dbo.T_File_Info AS f ON f.PK_File_Id = a.FK_File_Id;
GO
