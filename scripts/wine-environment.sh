# Sourced by the scripts that run Windows programs under Wine: a prefix of the
# project's own under build/, prepared on first use, with no Mono or Gecko
# prompts, no debug chatter, and windows not managed by a window manager (which
# makes closing windows slow under Xvfb).
project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$project_root/build/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# Wine's own fonts (Tahoma for the captions and dialogs, Marlett for the
# title-bar buttons) come with Debian's fonts-wine in /usr/share/wine/fonts, a
# folder Debian's Wine does not search: without them "Tahoma" falls back to a
# wider font and the title-bar buttons show Marlett's letters instead of its
# glyphs. The prefix is told to load them from there, and Tahoma, the face
# behind the dialogs' "MS Shell Dlg", is linked to a CJK font for the
# characters it lacks. A stamp in the prefix records which font set-up it has,
# so a prefix made before it, or by an older one, gets it on its next use.
wine_fonts_folder=/usr/share/wine/fonts
cjk_font_file=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
cjk_font_family="WenQuanYi Micro Hei"
font_setup_stamp=$WINEPREFIX/.quillfen-fonts
font_setup_version=1

configure_wine_fonts() {
    if [ ! -f "$wine_fonts_folder/tahoma.ttf" ] || [ ! -f "$cjk_font_file" ]; then
        echo "wine-environment: fonts-wine or fonts-wqy-microhei is not installed" \
             "(scripts/install-dependencies.sh all); the window will not look as designed" >&2
        return 0
    fi
    echo "Giving the Wine prefix Wine's own fonts and a CJK font"
    local windows_folder
    windows_folder=$(winepath -w "$wine_fonts_folder" 2>/dev/null) || windows_folder=""
    if [ -n "$windows_folder" ] &&
        wine reg add 'HKCU\Software\Wine\Fonts' /v Path /d "$windows_folder" /f \
            >/dev/null 2>&1 &&
        wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
            /v Tahoma /t REG_MULTI_SZ /d "$(basename "$cjk_font_file"),$cjk_font_family" /f \
            >/dev/null 2>&1; then
        wineserver -w
        echo "$font_setup_version" >"$font_setup_stamp"
    else
        echo "wine-environment: could not give the Wine prefix its fonts" >&2
    fi
}

# Wine reads a drive's volume label and serial from the device that the entry
# "<letter>::" of the prefix's dosdevices names, and without one from the block
# device mounted on the drive's folder. For drive Z:, the Linux root, that is the
# machine's disk, which a container does not let even root open: Wine then says
# "Read access denied for device ... Z:" at every file dialog, and takes the
# label and serial of its fallback (none, and one made of the drive letter).
# Naming the drive's own folder as its device tells Wine there is no device to
# read: it takes the same label and serial, on every machine, without a word.
give_drive_z_its_device() {
    local devices=$WINEPREFIX/dosdevices
    if [ "$(readlink "$devices/z:" 2>/dev/null)" = / ] && [ ! -L "$devices/z::" ]; then
        ln -s / "$devices/z::"
    fi
}

prepare_wine_prefix() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Preparing the Wine prefix in $WINEPREFIX (first use only)"
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
        wineserver -w
    fi
    if [ "$(cat "$font_setup_stamp" 2>/dev/null)" != "$font_setup_version" ]; then
        configure_wine_fonts
    fi
    give_drive_z_its_device
}
