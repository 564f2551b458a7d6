#include "volprofile/session.h"

// Out of line so that the class's virtual table and type information live in
// the library.
CSession::~CSession() = default;
