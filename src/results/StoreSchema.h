#pragma once

// The store's numbered migrations: entry i takes a store from schema
// version i to i + 1 (PRAGMA user_version). A released entry never changes;
// a change of the schema is a new entry at the end.

#include <vector>

const std::vector<const char *> &StoreMigrations();
