from collections.abc import Sequence
from datetime import date
from typing import Any, ClassVar

from my_package.pathkit import Dtbaseconnect
from my_package.sqllink import DBconnection

class databasereaders:
    """The metadata reads of one file-name template.

    Schema details (arrival interval, validation setting), late-arrival data
    of a registered file, the attributes mapped to a template, and the landing
    files that arrived since the template's last pickup time. It opens its own
    connection when it is made.

    Settings (class attributes):
        lookback_hours: how many hours before the stored pickup time the
            hierarchy listing starts, so a file that lands in an hour folder
            after that hour was listed is still taken. A whole number, 0 or
            more. Default 24; 0 lists exactly from the pickup time.

    Attributes:
        a: the connection provider.
        con: the JDBC connection the object's statements use.
        FNT_ID: the template's number.
        job_run_id: the run's job identifier.
        path_lister: the object that lists landing folders over a time window
            (a Dtbaseconnect) when `a` cannot; None until file discovery hands
            one over.
        listing_problems: the entries and folders the last hierarchy listing
            could not take, as {"step", "item", "message"} records.
    """

    lookback_hours: ClassVar[int] = 24
    a: DBconnection
    con: Any
    FNT_ID: int | str
    job_run_id: str
    path_lister: Dtbaseconnect | None
    listing_problems: list[dict[str, str]]
    def __init__(self, dbcon: DBconnection, FNT_ID: int | str, job_run_id: str) -> None:
        """Keeps the template and opens the object's connection.

        Prints "RetriveListOfFIles file".

        Args:
            dbcon: the connection provider (DBconnection); kept as `a`.
            FNT_ID: the template's number.
            job_run_id: the run's job identifier.

        Raises:
            Exception: the connection could not be opened, with its own error.
        """
    def fn_get_file_schema_details(self) -> list[dict[str, object]]:
        """The schema details of the template.

        Reads T_META_File_Standard_Schema for FNT_ID.

        Returns:
            One dict per row: "FK_Incoming_frequnit" (the unit text),
            "Incoming_freqvalue" (the arrival interval, in seconds for the units
            "min" and "hr", as configured for any other unit) and "FV_Needed" (the
            validation setting, 0 meaning off).
        """
    def fn_get_landing_time(self, pk_file_id: int | str) -> list[dict[str, str | None]]:
        """The late-arrival data of a registered file.

        Calls sp_get_Late_Arriving_Files and prints the call.

        Args:
            pk_file_id: the file's log identifier.

        Returns:
            One dict per row with the texts "Landing_Time", "Pk_file_id" and
            "TimeDiffinSeconds" (None for NULL).
        """
    def fn_get_list_of_attributes(self, fnt_id: int) -> list[dict[str, object]] | None:
        """The attribute mappings of a template.

        Calls sp_get_mapped_attributes; the number goes into the call without
        quotes, so only an int is taken.

        Args:
            fnt_id: the template's number (an int; not a text, float or bool).

        Returns:
            One attribute mapping record per row: "File_Attribute_Name",
            "Validation_Needed" (bool, from the column "Validtion_Needed"),
            "Validation_Type", "Value_DataType", "FNT_File_Attribute_Mapping_Id"
            and "FK_File_Attribute_Id"; or None when the read failed (the error
            is printed).

        Raises:
            TypeError: fnt_id is not an int.
        """
    def fn_get_hierarchypath(self, end_date: str | date, rootpath: str) -> list[dict[str, str]]:
        """The landing files that arrived since the template's last pickup time.

        Calls sp_get_filepickuptime and lists, through the path lister's
        fn_get_list_of_paths, the hour folders below rootpath from lookback_hours
        before the last pickup time (of the first row) to end_date. The path lister is `a` when it offers
        the listing, otherwise `path_lister`.

        Args:
            end_date: the end of the window: a text "%Y-%m-%d %H:%M:%S" or a
                datetime, in local wall-clock time.
            rootpath: the template's landing folder.

        Returns:
            The file records of the window (see Dtbaseconnect.fn_get_list_of_paths).

        Raises:
            LookupError: the template has no last pickup time, or the landing
                folder does not exist.
            ValueError: lookback_hours is not a whole number of 0 or more.
            AttributeError: there is no object to list the folders with.
            Exception: what the listing raises.
        """
    def fn_get_template_row(self) -> dict[str, object]:
        """The template's own row.

        Sends "select Source_System, File_Template, Is_Hierarchy, IS_IOT, FV_Needed
        from T_META_File_Standard_Schema where fnt_id='<FNT_ID>'" (the template id
        as a quoted literal) and returns the last row as a dictionary with those five
        keys (FV_Needed as an int, the others as text or None). The run compares its
        arguments with it before it touches anything.

        Returns:
            {"Source_System", "File_Template", "Is_Hierarchy", "IS_IOT", "FV_Needed"}.

        Raises:
            LookupError: the template has no row.
        """
    def fn_check_attribute_mappings(self, validation_types: Sequence[str]) -> list[dict[str, object]]:
        """The template's attribute mappings, checked.

        Reads the mappings with fn_get_list_of_attributes(int(FNT_ID)) and returns
        them after checking that validation can work: for a template that validates
        its files (FV_Needed not 0), which is the only caller.

        Args:
            validation_types: the names of the validator's checks
                (AttributeValidator.VALIDATION_TYPES).

        Returns:
            The attribute mapping records, as fn_get_list_of_attributes gives them.

        Raises:
            LookupError: the mappings could not be read, or there are none (a
                template that needs no checks says so with FV_Needed 0).
            ValueError: a mapping that needs validation has a NULL Validation_Type
                or one that names no check; the message names the template, the
                mapping id and the attribute.
        """
