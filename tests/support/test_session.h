// The session that in-process tests act on: the one the program itself
// opens, made once per test program (the X11 backend switches on the client
// library's thread support first) and never destroyed.
#pragma once

#include "app/backends.h"
#include "desktop/session.h"

inline desk::Session& testSession() {
  static desk::Session& session = desk::openSession();
  return session;
}
