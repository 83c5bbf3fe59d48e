@echo off
rem Runs quendral at every login; enable it by copying this file into the Startup folder (Win+R, shell:startup).
rem The folder below holds quendral.exe, QUENDRAL.DAT and QUENDRAL.REC.
cd /d "%USERPROFILE%\quendral" || exit /b 1
quendral.exe -q
