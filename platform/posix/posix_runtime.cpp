// posix_runtime
