// buffered_file
