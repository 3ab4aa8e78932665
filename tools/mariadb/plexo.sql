-- The Plexo tables with the test fixture's own rows. Column names are the published names of
-- the Plexo records (app/plexo/plexorecords.h); table names are case-sensitive on this server.
-- Loaded into an empty database; the PINs are made-up test values.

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

INSERT INTO `CUSTOMERS` (`ID`, `AOG`, `isOrg`, `OWNER`, `orgname`, `orgcontact`, `orgaddress`, `orgcountry`, `orgpostcode`, `orgdomain`) VALUES
    (1, '9001', 1, 1, 'Hörwerk Studio', 'Ida Berger', 'Lindenweg 4', 'AT', '1010', 'hoerwerk.example.test'),
    (2, '9002', 0, 3, 'Private', NULL, NULL, NULL, NULL, NULL);

INSERT INTO `USERS` (`ID`, `AOG`, `CUSTOMER`, `email`, `pw`, `avatarurl`, `firstname`, `lastname`, `isadmin`) VALUES
    (1, '7001', 1, 'ida@example.test', 'pin7Rq4x', NULL, 'Ida', 'Berger', 1),
    (2, '7002', 1, 'jonas@example.test', 'pin2Mv8k', '', 'Jonas', 'Lefèvre', 0),
    (3, '7003', 2, 'kai@example.test', 'pin5Tz1w', NULL, 'Kai', NULL, NULL);

INSERT INTO `DEVICES` (`ID`, `AOG`, `CUSTOMER`, `CUSER`, `deviceid`, `notes`, `info`, `name`, `kind`, `ip`, `updated`, `mac`) VALUES
    (1, '8001', 1, 1, 4101, 'studio rack', 'Zelvo A1', 'Studio amp', 1, '127.0.0.1', '2025-03-14 09:26:53.589', '02:00:00:00:00:01'),
    (2, '8002', 2, 3, 4102, NULL, 'Zelvo A2', 'Kitchen amp', 1, '127.0.0.2', NULL, '02:00:00:00:00:02'),
    (3, '8003', NULL, NULL, 4103, '', NULL, 'Spare', NULL, '127.0.0.3', NULL, NULL);

INSERT INTO `LINKUsersDevices` (`ID`, `AOG`, `ID1`, `ID2`) VALUES
    (1, '6001', 1, 1),
    (2, '6002', 2, 1),
    (3, '6003', 3, 2);
