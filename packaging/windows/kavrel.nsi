; The Windows installer of Kavrel, built by scripts/package.sh with Debian's makensis:
;   makensis -DVERSION=1.0.0 -DCTY_VERSION=20230502 -DSTAGE=<dir> -DOUTFILE=<setup.exe> kavrel.nsi
; STAGE holds the files to install (the programs, README.txt, settings.ini, dxcc_list.db).
; A 64-bit setup (the programs are 64-bit; Wine without its 32-bit part runs it too).
; Installs into Program Files\Kavrel (or the folder chosen at the first install), lays out C:\Logs with the packaged DXCC database, adds the
; Start-menu entries and the private-network firewall rules; /S installs or uninstalls silently.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "LogicLib.nsh"
!include "x64.nsh"

!define STATE_KEY "Software\Kavrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel"
!define FIREWALL_RULE "Kavrel Log Server"
!define LOG_DIR "C:\Logs"
!define MENU_DIR "$SMPROGRAMS\Kavrel"

Name "Kavrel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kavrel"
; The folder of the install before (written below, kept by the uninstaller beside the operator's
; settings.ini): an update goes there, with or without /S, unless /D names another.
InstallDirRegKey HKLM "${STATE_KEY}" "InstallDir"
BrandingText "Kavrel ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Kavrel"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Kavrel Log Server setup"
VIAddVersionKey "LegalCopyright" "Kavrel project"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Both rules carry one name, so that one delete removes them. Deleting first keeps a second
; install from adding a second pair. netsh fails where there is no Windows Firewall service
; (Wine): the setup says so and goes on.
!macro FIREWALL_FUNCTIONS prefix
Function ${prefix}RemoveFirewallRules
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
FunctionEnd
!macroend
!insertmacro FIREWALL_FUNCTIONS ""
!insertmacro FIREWALL_FUNCTIONS "un."

Function AddFirewallRules
  Call RemoveFirewallRules
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=TCP localport=5000 profile=private program="$INSTDIR\Kavrel_Log_Server.exe" enable=yes'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=UDP localport=50001 profile=private program="$INSTDIR\Kavrel_Log_Server.exe" enable=yes'
  Pop $1
  ${If} $0 != 0
  ${OrIf} $1 != 0
    DetailPrint "Firewall rules not added (netsh: $0, $1): allow Kavrel Log Server on private networks when Windows asks."
  ${EndIf}
FunctionEnd

; C:\Logs\dxcc_list.db: put there when missing. One that an earlier setup put there (the file
; time recorded then is unchanged) is replaced when this package's cty.csv is newer; any other
; one was built by the operator and stays. The setup records the file time and the cty.csv
; version of what it puts there.
Function InstallDxccDatabase
  CreateDirectory "${LOG_DIR}"
  StrCpy $R0 "install"
  ${If} ${FileExists} "${LOG_DIR}\dxcc_list.db"
    StrCpy $R0 "keep"
    ReadRegStr $1 HKLM "${STATE_KEY}" "DxccFileTime"
    ReadRegStr $2 HKLM "${STATE_KEY}" "DxccCtyVersion"
    GetFileTime "${LOG_DIR}\dxcc_list.db" $3 $4
    ${If} $1 == "$3:$4"
    ${AndIf} $2 < ${CTY_VERSION}
      StrCpy $R0 "install"
    ${EndIf}
  ${EndIf}
  ${If} $R0 == "install"
    SetOutPath "${LOG_DIR}"
    SetOverwrite on
    File "${STAGE}/dxcc_list.db"
    GetFileTime "${LOG_DIR}\dxcc_list.db" $3 $4
    WriteRegStr HKLM "${STATE_KEY}" "DxccFileTime" "$3:$4"
    WriteRegStr HKLM "${STATE_KEY}" "DxccCtyVersion" "${CTY_VERSION}"
    DetailPrint "DXCC database (cty.csv of ${CTY_VERSION}) written to ${LOG_DIR}\dxcc_list.db"
  ${Else}
    DetailPrint "${LOG_DIR}\dxcc_list.db kept"
  ${EndIf}
FunctionEnd

; Sets the "run as administrator" flag (LinkFlags bit 0x2000, the byte at offset 0x15) of a
; shortcut, so that Notepad may save settings.ini in Program Files.
Function SetShortcutRunAsAdmin
  Exch $0
  Push $1
  FileOpen $1 $0 a
  FileSeek $1 0x15 SET
  FileReadByte $1 $0
  IntOp $0 $0 | 0x20
  FileSeek $1 0x15 SET
  FileWriteByte $1 $0
  FileClose $1
  Pop $1
  Pop $0
FunctionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Kavrel needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Kavrel Log Server"
  ; A running server holds its program file: replacing it would fail half-way.
  ${If} ${FileExists} "$INSTDIR\Kavrel_Log_Server.exe"
    ClearErrors
    FileOpen $0 "$INSTDIR\Kavrel_Log_Server.exe" a
    ${If} ${Errors}
      MessageBox MB_ICONSTOP "Kavrel Log Server is running. Stop it (Ctrl+C in its window) and run the setup again." /SD IDOK
      Abort
    ${EndIf}
    FileClose $0
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${STAGE}/Kavrel_Log_Server.exe"
  File "${STAGE}/kavrel_dxcc_build.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/dxcc_list.db"
  ; The operator's settings are never replaced: the template goes in only where none is.
  SetOverwrite off
  File "${STAGE}/settings.ini"
  SetOverwrite on
  WriteUninstaller "$INSTDIR\uninstall.exe"

  Call InstallDxccDatabase

  CreateDirectory "${MENU_DIR}"
  SetOutPath "$INSTDIR"
  CreateShortcut "${MENU_DIR}\Kavrel Log Server.lnk" "$INSTDIR\Kavrel_Log_Server.exe"
  WriteINIStr "${MENU_DIR}\Kavrel logbook page.url" "InternetShortcut" "URL" "http://localhost:5000/"
  CreateShortcut "${MENU_DIR}\Edit settings.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\settings.ini"'
  Push "${MENU_DIR}\Edit settings.lnk"
  Call SetShortcutRunAsAdmin
  CreateShortcut "${MENU_DIR}\Uninstall.lnk" "$INSTDIR\uninstall.exe"

  Call AddFirewallRules

  WriteRegStr HKLM "${STATE_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${STATE_KEY}" "Version" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kavrel ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kavrel project"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Kavrel_Log_Server.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  Call un.RemoveFirewallRules
  Delete "$INSTDIR\Kavrel_Log_Server.exe"
  Delete "$INSTDIR\kavrel_dxcc_build.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\dxcc_list.db"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"  ; stays while settings.ini is in it

  Delete "${MENU_DIR}\Kavrel Log Server.lnk"
  Delete "${MENU_DIR}\Kavrel logbook page.url"
  Delete "${MENU_DIR}\Edit settings.lnk"
  Delete "${MENU_DIR}\Uninstall.lnk"
  RMDir "${MENU_DIR}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The DXCC record describes C:\Logs\dxcc_list.db, which stays: a later setup still knows it.
  ; InstallDir stays too: settings.ini stays there, and a later setup installs beside it.
  DeleteRegValue HKLM "${STATE_KEY}" "Version"
  DetailPrint "Kept: ${LOG_DIR} (logs, logbook, DXCC database) and $INSTDIR\settings.ini"
  MessageBox MB_OK|MB_ICONINFORMATION "Kavrel has been removed.$\r$\n$\r$\nKept: ${LOG_DIR} (your logs, logbook and DXCC database) and $INSTDIR\settings.ini." /SD IDOK
SectionEnd
