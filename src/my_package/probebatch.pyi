from collections.abc import Iterable, Mapping

from my_package.probe import AttributeRetriever as AttributeRetriever
from my_package.registry import databasereaders as databasereaders
from my_package.sqllink import DBconnection

class Retrivelistattributes:
    """The attribute rows of every file of a batch.

    The attribute mappings of a template are read from the metadata database on
    its first file only and kept for the life of the object (a failed read is
    kept as None, so it is not repeated); each file gets a fresh
    AttributeRetriever. Both collaborator classes (AttributeRetriever,
    databasereaders) are looked up on this module at call time, so a test can
    replace them.

    Attributes:
        a: the connection provider.
        dbread: the metadata reader that reads the mappings.
        fnt_attributes_master: the mappings read so far, by template number.
        FNT_ID, job_run_id: as given to the constructor.
    """

    a: DBconnection
    dbread: databasereaders
    fnt_attributes_master: dict[int, list[dict[str, object]] | None]
    FNT_ID: int | str
    job_run_id: str
    def __init__(self, dbcon: DBconnection, FNT_ID: int | str, job_run_id: str) -> None:
        """Makes the batch's metadata reader; nothing is read yet.

        Args:
            dbcon: the connection provider (DBconnection); kept as `a`.
            FNT_ID: the template's number.
            job_run_id: the run's job identifier.

        Raises:
            Exception: the reader's connection could not be opened, with its own
                error.
        """
    def fn_file_process_slave_get_attributes(self, file: Mapping[str, object]) -> list[dict[str, object]]:
        """The attribute rows of one registered file.

        Reads (once per template) the mappings of the file's "FK_FNT_Id" and hands
        them to fn_retrieve_individual_files_Attributes.

        Args:
            file: the file-list entry ("FK_FNT_Id", "PK_file_id", "FilePath").

        Returns:
            The file's attribute rows (see AttributeRetriever.fn_getattributes).

        Raises:
            KeyError: the entry lacks one of those keys.
            TypeError: its "FK_FNT_Id" is not an int.
            LookupError: the template's mappings could not be read.
            Exception: what the attribute operations raise.
        """
    def fn_retrieve_individual_files_Attributes(
        self,
        fnt_id: int,
        file_id: int,
        file_path: str,
        attributes: Iterable[Mapping[str, object]] | None,
    ) -> list[dict[str, object]]:
        """The attribute rows of one file, given its mappings.

        Prints the file, the mappings and the values.

        Args:
            fnt_id: the file's template number (for messages).
            file_id: the file's log identifier (for messages).
            file_path: the file's stored path.
            attributes: the template's attribute mapping records, or None when they
                could not be read.

        Returns:
            The file's attribute rows (see AttributeRetriever.fn_getattributes).

        Raises:
            LookupError: attributes is None: the mappings could not be read.
            Exception: what the attribute operations raise, with the attribute
                noted as `failed_attribute` on the error.
        """
