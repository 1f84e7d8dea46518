// msg_area
