// dynamic_string
