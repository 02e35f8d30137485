"""The case tables and small worlds of each function on the fake host, shared by its own tests,
the shop's tests on the database and the path table (support.paths)."""
