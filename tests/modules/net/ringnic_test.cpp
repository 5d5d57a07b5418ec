// ringnic tests follow.
