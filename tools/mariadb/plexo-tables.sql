-- The Plexo tables, empty. Column names are the published names of the Plexo records
-- (app/plexo/plexorecords.h); table names are case-sensitive on this server.

CREATE TABLE `CUSTOMERS` (
    `ID` INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `AOG` VARCHAR(40) NULL,
    `isOrg` INT NULL,
    `OWNER` INT NULL,
    `orgname` VARCHAR(120) NULL,
    `orgcontact` VARCHAR(120) NULL,
    `orgaddress` VARCHAR(200) NULL,
    `orgcountry` VARCHAR(60) NULL,
    `orgpostcode` VARCHAR(20) NULL,
    `orgdomain` VARCHAR(120) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `USERS` (
    `ID` INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `AOG` VARCHAR(40) NULL,
    `CUSTOMER` INT NULL,
    `email` VARCHAR(120) NULL,
    `pw` VARCHAR(64) NULL,
    `avatarurl` VARCHAR(200) NULL,
    `firstname` VARCHAR(80) NULL,
    `lastname` VARCHAR(80) NULL,
    `isadmin` INT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE `DEVICES` (
    `ID` INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `AOG` VARCHAR(40) NULL,
    `CUSTOMER` INT NULL,
    `CUSER` INT NULL,
    `deviceid` INT NULL,
    `notes` TEXT NULL,
    `info` VARCHAR(200) NULL,
    `name` VARCHAR(120) NULL,
    `kind` INT NULL,
    `ip` VARCHAR(64) NULL,
    `updated` DATETIME(3) NULL,
    `mac` VARCHAR(32) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- User ID1 uses device ID2. ID is the link's own key (the records have none).
CREATE TABLE `LINKUsersDevices` (
    `ID` INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    `AOG` VARCHAR(40) NULL,
    `ID1` INT NULL,
    `ID2` INT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
