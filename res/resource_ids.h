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
#define CMD_OPEN_MASK 32781
#define CMD_CLEAR_MASK 32782
// The blend methods, one command each, in core's all_blend_methods order.
#define CMD_BLEND_TANGENT_FRAME 32783
#define CMD_BLEND_REORIENTED 32784
#define CMD_BLEND_WHITEOUT 32785
#define CMD_BLEND_UDN 32786
#define CMD_BLEND_PARTIAL_DERIVATIVE 32787
#define CMD_TILEABLE_MAPS 32788
// The detail stretched over the background, or repeated 1, 2, 4 or 8 times across.
#define CMD_DETAIL_STRETCHED 32789
#define CMD_DETAIL_REPEAT_1 32790
#define CMD_DETAIL_REPEAT_2 32791
#define CMD_DETAIL_REPEAT_4 32792
#define CMD_DETAIL_REPEAT_8 32793
// Each map's green convention: OpenGL (green up, Y+) or DirectX (green down, Y-).
#define CMD_BACKGROUND_OPENGL 32794
#define CMD_BACKGROUND_DIRECTX 32795
#define CMD_FOREGROUND_OPENGL 32796
#define CMD_FOREGROUND_DIRECTX 32797
#define CMD_OUTPUT_OPENGL 32798
#define CMD_OUTPUT_DIRECTX 32799
