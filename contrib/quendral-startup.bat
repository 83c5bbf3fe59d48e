@echo off
rem Runs quendral at every login. Put quendral.exe, quendral-plan.exe and
rem QUENDRAL.DAT in the folder below, then copy this file into the Startup
rem folder (Win+R, shell:startup). Each start adds a dated line and the
rem messages, without bell characters, to quendral.log in that folder; when
rem the folder itself is wrong, the line goes to %USERPROFILE%\quendral.log.
setlocal
set "QUENDRAL_FOLDER=%USERPROFILE%\quendral"
set "LOG=%QUENDRAL_FOLDER%\quendral.log"
if not exist "%QUENDRAL_FOLDER%\" set "LOG=%USERPROFILE%\quendral.log"
>>"%LOG%" echo ---- %DATE% %TIME% quendral-startup.bat
if not exist "%QUENDRAL_FOLDER%\quendral.exe" (
    >>"%LOG%" echo quendral.exe is not in %QUENDRAL_FOLDER%: put it there, or mend QUENDRAL_FOLDER in %~f0
    exit /b 1
)
cd /d "%QUENDRAL_FOLDER%"
if not exist "quendral.exe" (
    >>"%LOG%" echo Cannot change to %QUENDRAL_FOLDER%
    exit /b 1
)
set "OUTPUT=%QUENDRAL_FOLDER%\quendral.out"
"%QUENDRAL_FOLDER%\quendral.exe" -q > "%OUTPUT%" 2>&1
set "STATUS=%ERRORLEVEL%"
rem The messages start with a bell, which Notepad shows as a box: each line
rem is copied without the bell at its start.
for /f "usebackq tokens=1* delims= eol=|" %%A in ("%OUTPUT%") do >>"%LOG%" echo.%%A%%B
del "%OUTPUT%"
exit /b %STATUS%
