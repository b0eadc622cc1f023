// The program entry of an application built on the framework.
#include "appframe/winapp.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCommand) {
  return AfxWinMain(instance, showCommand);
}
