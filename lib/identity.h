// The caller's identity, and the locks, symbolic names and access list of the
// open archive as they concern the caller. The login name is plain memory kept
// for the run; new lock and name records live in the per-file tracked memory.
#pragma once

#include "lib/records.h"

namespace dvk {

const char* caller_login();
int find_caller_lock(bool remove, Delta** place);
int lock_revision(Delta* delta);
int bind_symbol(char* number, char* name, bool rebind);
int check_access();

}  // namespace dvk
