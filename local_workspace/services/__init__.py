"""What the intake run reaches on a cluster, as the local workspace serves it: dbutils (fs, secrets), the
JVM gateway's JDBC classes, the Java errors the gateway raises, and the token issuer (identity).

Each service serves whichever workspace is active (local_workspace.active); none imports the workspace.
"""
