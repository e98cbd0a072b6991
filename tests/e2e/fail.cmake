# Fails with MESSAGE: stands in for a test that cannot run, so that it fails instead of passing.
message(FATAL_ERROR "${MESSAGE}")
