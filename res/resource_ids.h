#pragma once

// Numbers of the program's resources and menu commands, shared by the resource
// script and the code. Plain macros, so the resource compiler can read them.

#define IDS_APP_TITLE 103
#define IDD_ABOUTBOX 103
#define IDC_QUILLFEN 109  // menu and accelerator table
#define IDI_QUILLFEN 107
#define IDI_PLAIN_SPHERE 108
#define IDI_SMALL 110
#define IDI_ABOUT 128

#define CMD_ABOUT 104
#define CMD_EXIT 105
#define CMD_OPEN_BACKGROUND 32776
#define CMD_OPEN_FOREGROUND 32777
#define CMD_SAVE_MERGED 32778
#define CMD_VIEW_LIT 32779
#define CMD_VIEW_ACTUAL_PIXELS 32780
