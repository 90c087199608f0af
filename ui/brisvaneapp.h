// The application object: prepares the platform, then runs the main dialog modally; the program
// ends when the dialog closes.
#pragma once

#include "ui/kit/framework.h"

class CBrisvaneApp : public CWinApp {
 public:
  // Always FALSE: at once when socket support cannot start, else once the main dialog has closed.
  BOOL InitInstance() override;
};

// The one application object, made during static initialisation.
extern CBrisvaneApp g_app;
