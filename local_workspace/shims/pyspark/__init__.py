"""A stand-in for PySpark on one machine, served by a local workspace (see local_workspace).

It lives on sys.path after site-packages, so an installed PySpark always wins.
"""

LOCAL_WORKSPACE_STANDIN = True
__version__ = "0+local.workspace"
