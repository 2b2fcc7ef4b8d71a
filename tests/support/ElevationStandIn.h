// What the test program's own token says about elevation when it asks the system, so code that acts
// otherwise in an elevated process runs both ways: Wine runs every process as an elevated administrator.
#pragma once

// From now on the program's TokenElevation queries answer elevated or not. Windows only: the program's
// import of GetTokenInformation is what is replaced.
void SetElevationForTests(bool elevated);
