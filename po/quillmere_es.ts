<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name>Desktop</name>
    <message>
        <source>Show</source>
        <translation>Mostrar</translation>
    </message>
</context>
<context>
    <name>Desktop::JobEndNotice</name>
    <message>
        <source>Conversion failed</source>
        <translation>La conversión falló</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>La conversión terminó</translation>
    </message>
    <message>
        <source>No file was converted before it.</source>
        <translation>No se convirtió ningún archivo antes del error.</translation>
    </message>
    <message>
        <source>No file was converted.</source>
        <translation>No se convirtió ningún archivo.</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1 before it.</source>
        <translation>
            <numerusform>%n archivo se convirtió en %1 antes del error.</numerusform>
            <numerusform>%n archivos se convirtieron en %1 antes del error.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) were converted into %1.</source>
        <translation>
            <numerusform>%n archivo se convirtió en %1.</numerusform>
            <numerusform>%n archivos se convirtieron en %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n warning(s) shown in the program&apos;s window.</source>
        <translation>
            <numerusform>%n advertencia se muestra en la ventana del programa.</numerusform>
            <numerusform>%n advertencias se muestran en la ventana del programa.</numerusform>
        </translation>
    </message>
    <message>
        <source>Open the output folder</source>
        <translation>Abrir la carpeta de salida</translation>
    </message>
    <message>
        <source>Show the file</source>
        <translation>Mostrar el archivo</translation>
    </message>
</context>
</TS>
