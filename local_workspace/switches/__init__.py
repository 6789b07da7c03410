"""The switches a test turns on a local workspace: injected faults, the platform's latencies (costs) and
the kind of cluster it stands in for (profiles)."""
