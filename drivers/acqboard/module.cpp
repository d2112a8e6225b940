// The driver module: DriverEntry comes from the driver's library, linked whole.
