// flag_set
