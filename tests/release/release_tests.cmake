# The release tests (tests/release): added with them.
