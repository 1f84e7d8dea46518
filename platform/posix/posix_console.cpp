// posix_console
