// exchange_format
