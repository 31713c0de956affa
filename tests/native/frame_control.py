fail = False
