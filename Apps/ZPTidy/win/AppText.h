// The application's look-up of user-visible texts: Chinese in the code, English from the interface-string
// dictionary when English is in effect. Every translated reply text goes through this one call.
#pragma once

const char* AppTranslate(const char* chinese);
