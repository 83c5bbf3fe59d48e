@echo off
rem Runs quendral at every login. Put quendral.exe, quendral-plan.exe and
rem QUENDRAL.DAT in the folder below, then copy this file into the Startup
rem folder (Win+R, shell:startup). Errors go to quendral.log in that folder.
setlocal
set "QUENDRAL_FOLDER=%USERPROFILE%\quendral"
if not exist "%QUENDRAL_FOLDER%\quendral.exe" (
    echo quendral.exe is not in %QUENDRAL_FOLDER%
    exit /b 1
)
cd /d "%QUENDRAL_FOLDER%"
if errorlevel 1 exit /b 1
"%QUENDRAL_FOLDER%\quendral.exe" -q >> "%QUENDRAL_FOLDER%\quendral.log" 2>&1
