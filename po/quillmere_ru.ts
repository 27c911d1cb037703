<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Show</source>
        <translation>Показать</translation>
    </message>
</context>
<context>
    <name>Desktop::JobEndNotice</name>
    <message>
        <source>Conversion failed</source>
        <translation>Преобразование не удалось</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>Преобразование завершено</translation>
    </message>
    <message>
        <source>No file was converted before it.</source>
        <translation>До ошибки не было преобразовано ни одного файла.</translation>
    </message>
    <message>
        <source>No file was converted.</source>
        <translation>Не было преобразовано ни одного файла.</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1 before it.</source>
        <translation>
            <numerusform>До ошибки в %1 преобразован %n файл.</numerusform>
            <numerusform>До ошибки в %1 преобразовано %n файла.</numerusform>
            <numerusform>До ошибки в %1 преобразовано %n файлов.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1.</source>
        <translation>
            <numerusform>В %1 преобразован %n файл.</numerusform>
            <numerusform>В %1 преобразовано %n файла.</numerusform>
            <numerusform>В %1 преобразовано %n файлов.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n warning(s) shown in the program&apos;s window.</source>
        <translation>
            <numerusform>%n предупреждение показано в окне программы.</numerusform>
            <numerusform>%n предупреждения показаны в окне программы.</numerusform>
            <numerusform>%n предупреждений показано в окне программы.</numerusform>
        </translation>
    </message>
    <message>
        <source>Open the output folder</source>
        <translation>Открыть папку вывода</translation>
    </message>
    <message>
        <source>Show the file</source>
        <translation>Показать файл</translation>
    </message>
</context>
</TS>
