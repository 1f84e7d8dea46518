// record_file
