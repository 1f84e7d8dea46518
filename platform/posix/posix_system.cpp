// posix_system
